// A picture's SHA-256: the node says it with each shot, and the controller
// checks the picture it fetched against it.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::rig {

// Lowercase hex of the file's digest, and its size; false with `error`
// when it cannot be read.
bool Sha256File(const std::string& path, std::string* hex, std::uint64_t* size, std::string* error);

// The same for bytes in memory.
std::string Sha256Hex(const std::string& bytes);

}  // namespace quenby::rig
