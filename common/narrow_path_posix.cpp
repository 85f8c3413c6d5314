/*
 * Paths are already bytes here, so nothing is converted, and an empty directory joins to the bare
 * name.
 */
#include "common/narrow_path.h"

namespace quenby::common {

std::string NarrowPath(const std::filesystem::path& path) { return path.string(); }

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace quenby::common
