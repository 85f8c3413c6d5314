// POSIX only: a scratch folder on a second file system, and a program run as
// if its files were on one that keeps no file modes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quenby::testing {

// A scratch folder on another file system than `here` (/dev/shm, which
// usually is one), removed again afterwards; empty path when there is none.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::filesystem::path& here) {
        struct stat mine {}, there {};
        if (stat(here.c_str(), &mine) != 0 || stat("/dev/shm", &there) != 0 || mine.st_dev == there.st_dev) return;
        char name[] = "/dev/shm/quenby-test-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The environment for a program to find that no file's mode can be set:
// `shim` (refused_modes.c) preloaded, failing fchmod with `error`
// ("ENOSYS" or "EPERM").
inline std::vector<std::pair<std::string, std::string>> RefusedModes(const std::string& shim,
                                                                     const std::string& error) {
    // A sanitized program wants its runtime loaded first; the shim comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    return {{"LD_PRELOAD", shim},
            {"QUENBY_FCHMOD_ERROR", error},
            {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

}  // namespace quenby::testing
