// Reading and writing whole files in tests, and telling a JPEG picture.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quenby::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A whole JPEG: its start and end markers. A file cut short fails.
inline bool IsWholeJpeg(const std::string& bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    return bytes.size() > 4 && at(0) == 0xFF && at(1) == 0xD8 && at(bytes.size() - 2) == 0xFF &&
           at(bytes.size() - 1) == 0xD9;
}

inline bool IsJpeg(const std::filesystem::path& path) { return IsWholeJpeg(ReadFile(path)); }

}  // namespace quenby::testing
