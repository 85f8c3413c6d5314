// The rig page's files, built into quenby-rig by cmake/embed_page.cmake:
// nothing is read from disk to serve them, and nothing comes from elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace quenby::rig::controller::page {

struct Asset {
    const char* path;  // as requested: "/", "/app.js", ...
    const char* type;
    const char* bytes;
    std::size_t size;
};

// Null for any other path.
const Asset* FindAsset(const std::string& path);

}  // namespace quenby::rig::controller::page
