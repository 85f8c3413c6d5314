#include "platform/posix/private_namespace.h"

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

// Opens (creating if needed) the directory at `path` and accepts it only as
// a real directory owned by us and closed to everybody else.
int OpenChecked(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Another caller may create it at the same moment: EEXIST is success too.
    if (fd < 0 && errno == ENOENT && (mkdir(path, 0700) == 0 || errno == EEXIST)) {
        fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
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
    char* path = path_;
    const std::size_t pathSize = sizeof path_;
    int n;
    if (runtime != nullptr && runtime[0] == '/') {
        n = std::snprintf(path, pathSize, "%s/%s", runtime, kLeaf);
    } else {
        // A shared directory: the uid in the name keeps users apart, the
        // owner check keeps out a directory somebody else planted.
        n = std::snprintf(path, pathSize, "/tmp/%s-%lu", kLeaf, static_cast<unsigned long>(geteuid()));
    }
    if (n > 0 && static_cast<std::size_t>(n) < pathSize) fd_ = OpenChecked(path);
}

PrivateNamespace::~PrivateNamespace() {
    if (fd_ >= 0) close(fd_);
}

int PrivateNamespace::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool PrivateNamespace::PathOf(const char* leaf, char* out, unsigned outSize) const {
    // The directory was checked as ours and closed to others: its name
    // leads to it as surely as the descriptor does, and is cheaper to walk.
    int n = std::snprintf(out, outSize, "%s/%s", path_, leaf);
    if (n > 0 && static_cast<unsigned>(n) < outSize) return true;
    return PathInside(fd_, leaf, out, outSize);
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
