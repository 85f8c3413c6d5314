// The rig's secrets as init makes them: from OpenSSL's generator, so that
// Linux and Windows make them alike.
#pragma once

#include <cstddef>
#include <string>

namespace quenby::rig {

// `count` bytes from OpenSSL's generator; false when it has none to give.
bool RandomBytes(std::size_t count, std::string* bytes);

// Standard base64 with its padding (Mosquitto's password file), and
// base64url without (a secret that goes into files, topics and HTTP
// headers alike).
std::string Base64(const std::string& bytes);
std::string Base64Url(const std::string& bytes);

// A password or a picture token: 32 random bytes in base64url; false when
// the generator has none.
bool NewSecret(std::string* secret);

}  // namespace quenby::rig
