// Fetching one picture from a node's picture server: an HTTP/1.1 GET on
// Boost.Beast, the body streamed into a file made fresh for it, the whole
// exchange within one time limit. Plain HTTP only, as the nodes serve.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::rig::controller {

struct PictureAddress {
    std::string host;    // a name or an address; an IPv6 one without its brackets
    std::string port;
    std::string target;  // "/shots/ID.jpg"
};

// The node's `pictures_url` ("http://HOST:PORT", "http://[::1]:8470") and
// a result's `url` ("/shots/ID.jpg") as one address; false with `error`
// when either is not one the controller fetches from (another scheme, a
// target with a query, spaces or control bytes, no port).
bool PictureAt(const std::string& picturesUrl, const std::string& url, PictureAddress* address, std::string* error);

struct Fetched {
    bool ok = false;
    std::uint64_t size = 0;
    std::string error;  // in words when not ok; the file is removed then
};

// GET with `X-Quenby-Token: token`, into `file`, which must not exist (it
// is created, never replaced); a body larger than `maxBytes`, an answer
// other than 200, or the time limit reached fail it.
Fetched FetchToFile(const PictureAddress& address, const std::string& token, const std::string& file,
                    std::uint64_t maxBytes, std::int64_t timeoutMs);

// The SHA-256 of a file's bytes in lowercase hex; false with `error` when
// it cannot be read.
bool Sha256OfFile(const std::string& file, std::string* hex, std::string* error);

}  // namespace quenby::rig::controller
