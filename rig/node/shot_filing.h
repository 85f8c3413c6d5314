// Filing a picture the host saved as the node's own: DIR/ID.jpg, never
// replacing a file, with the digest the controller checks it by.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::rig::node {

struct FiledShot {
    bool filed = false;
    std::string path;    // on the node
    std::string name;    // within the pictures folder
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex
    std::string words;   // why not filed, naming the file; or what stayed behind
};

// Moves `hostPath` into `dir` under shot `id`'s name (ID.jpg, or ID-1.jpg
// ... when a file is in the way), and hashes it there. `id` is a valid
// command id, so that the name stays inside `dir`.
FiledShot FileShot(const std::string& hostPath, const std::string& dir, const std::string& id);

}  // namespace quenby::rig::node
