/*
 * Narrows a wide path in two passes, one to measure and one to fill, and joins names with a
 * backslash unless a separator already ends the directory.
 */
#include "common/narrow_path.h"

#include <windows.h>

namespace quenby::common {

std::string NarrowPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    // WideCharToMultiByte fails on a length of zero, so an empty path returns early.
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    // With an explicit length no terminator is counted, so n is exactly the string's size.
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return path.string();
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
    return dir + "\\" + name;
}

}  // namespace quenby::common
