// Bringing a shot's pictures home: each saved picture fetched from its
// node into DIR/SHOT/NODE.jpg, several at once (bounded), its SHA-256
// checked against the one the node reported before it takes its name. A
// picture that does not match is not kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenby::rig::controller {

struct GatherJob {
    std::string node;
    std::string picturesUrl;  // the node's status
    std::string url;          // the result's
    std::string sha256;       // the result's
    std::uint64_t size = 0;   // the result's
    std::string token;        // the node's picture token, from the controller's credentials
};

struct Gathered {
    bool ok = false;
    std::string path;   // where it is now (when ok)
    std::string error;  // in words when not ok
};

struct GatherLimits {
    int atOnce = 8;
    std::int64_t timeoutMs = 30000;  // per picture
    // The rig's CA, from the controller's credentials: a node serving
    // HTTPS is trusted by it alone; without it such a node is not fetched from.
    std::string caFile;
};

// Results in the order of `jobs`. `dir` is made when missing.
std::vector<Gathered> GatherPictures(const std::vector<GatherJob>& jobs, const std::string& dir,
                                     const std::string& shot, const GatherLimits& limits);

}  // namespace quenby::rig::controller
