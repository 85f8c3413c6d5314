#include "private_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::platform::posix {
namespace {

constexpr const char* kLeaf = "quenby-ipc";

// Opens (creating if needed) `leaf` below `baseFd` and accepts it only as a
// real directory owned by us and closed to everybody else.
int OpenChecked(int baseFd, const char* leaf) {
    if (mkdirat(baseFd, leaf, 0700) != 0 && errno != EEXIST) return -1;
    int fd = openat(baseFd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PrivateNamespace::PrivateNamespace() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    char leaf[64];
    const char* base;
    if (runtime != nullptr && runtime[0] == '/') {
        base = runtime;
        std::snprintf(leaf, sizeof leaf, "%s", kLeaf);
    } else {
        // A shared directory: the uid in the name keeps users apart, the
        // owner check keeps out a directory somebody else planted.
        base = "/tmp";
        std::snprintf(leaf, sizeof leaf, "%s-%lu", kLeaf, static_cast<unsigned long>(geteuid()));
    }
    int baseFd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return;
    fd_ = OpenChecked(baseFd, leaf);
    close(baseFd);
}

PrivateNamespace::~PrivateNamespace() {
    if (fd_ >= 0) close(fd_);
}

int PrivateNamespace::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool PathInside(int dirFd, const char* leaf, char* out, unsigned outSize) {
    int n = std::snprintf(out, outSize, "/proc/self/fd/%d/%s", dirFd, leaf);
    return n > 0 && static_cast<unsigned>(n) < outSize;
}

bool IsPlainName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
    std::size_t n = 0;
    for (const char* p = name; *p != '\0'; ++p, ++n) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '/' || n >= 60) return false;
    }
    return true;
}

}  // namespace quenby::platform::posix
