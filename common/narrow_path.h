// A std::filesystem path back as the narrow name the system's char calls
// take. On Windows libstdc++ reads a narrow name in the ANSI code page but
// writes path::string() in UTF-8, so "C:\Users\José" would come back as
// another folder's name; this converts back in the ANSI code page.
#pragma once

#include <filesystem>
#include <string>

namespace quenby::common {

std::string NarrowPath(const std::filesystem::path& path);

// `dir` and `name` joined with the system's separator, as bytes.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace quenby::common
