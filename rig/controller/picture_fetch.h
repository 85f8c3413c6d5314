// Fetching one picture from a node's picture server: an HTTP/1.1 GET on
// Boost.Beast, the body streamed into a file made fresh for it, the whole
// exchange within one time limit. Over plain HTTP, or HTTPS when the node
// serves it (a rig made with --tls): then the node must prove with a
// certificate of the rig's own CA that it is the node the rig names, and
// an https:// address is never fetched any other way.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::rig::controller {

// Whom an https:// address must prove itself to be.
struct PictureTrust {
    std::string caFile;  // the rig's CA (the controller's `ca`), trusted alone
    std::string node;    // the node's rig name, which its certificate must hold
};

struct PictureAddress {
    std::string host;    // a name or an address; an IPv6 one without its brackets
    std::string port;
    std::string target;  // "/shots/ID.jpg"
    bool tls = false;    // https://: fetched with `trust`, never in the clear
    PictureTrust trust;
};

// The node's `pictures_url` ("http://HOST:PORT", "http://[::1]:8470",
// "https://HOST:PORT") and a result's `url` ("/shots/ID.jpg") as one
// address; false with `error` when either is not one the controller
// fetches from (another scheme, https:// without a CA or a node's name to
// check, a target with a query, spaces or control bytes, no port).
bool PictureAt(const std::string& picturesUrl, const std::string& url, const PictureTrust& trust,
               PictureAddress* address, std::string* error);
// Without a CA: http:// only.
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

}  // namespace quenby::rig::controller
