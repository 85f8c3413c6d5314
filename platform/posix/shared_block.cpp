// The named shared block as a file in the private namespace.
//
// Every holder keeps a shared flock on the file. A holder that closes tries
// to take the lock exclusively: if it can, nobody else holds the block and
// it removes the file, so the block vanishes with its last holder. An opener
// that can take the lock exclusively is the first holder and starts the
// block from zeros, which also discards what a crashed last holder left.
// Openers check after locking that the name still leads to their file, so a
// close that removes the file races with no open.
#include "platform/platform.h"
#include "platform/posix/private_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::platform {
namespace {

bool Lock(int fd, int how) {
    while (flock(fd, how) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// True while `leaf` still names the file whose identity `opened` holds.
bool StillNamed(int dirFd, const char* leaf, const struct stat& opened) {
    struct stat byName {};
    return fstatat(dirFd, leaf, &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_dev == opened.st_dev &&
           byName.st_ino == opened.st_ino;
}

}  // namespace

Mapping::~Mapping() { Close(); }

Mapping::Mapping(Mapping&& other) noexcept { *this = std::move(other); }

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        dirFd_ = other.dirFd_;
        size_ = other.size_;
        std::memcpy(leaf_, other.leaf_, sizeof leaf_);
        other.fd_ = -1;
        other.dirFd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

bool Mapping::valid() const { return fd_ >= 0; }

Mapping Mapping::CreateOrOpen(const char* name, std::uint32_t size) {
    Mapping result;
    if (size == 0 || !posix::IsPlainName(name)) return result;
    posix::PrivateNamespace ns;
    if (!ns.valid()) return result;
    char leaf[sizeof result.leaf_];
    std::snprintf(leaf, sizeof leaf, "block.%s", name);

    // Each pass either succeeds or lost a race with a closing last holder.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = openat(ns.fd(), leaf, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return result;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            return result;
        }
        bool first = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!first && !Lock(fd, LOCK_SH)) {
            close(fd);
            return result;
        }
        if (first && StillNamed(ns.fd(), leaf, st)) {
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0 || !Lock(fd, LOCK_SH)) {
                close(fd);
                return result;
            }
            st.st_size = size;
        }
        // The downgrade above briefly drops the lock, so check again after it.
        if (!StillNamed(ns.fd(), leaf, st)) {
            close(fd);
            continue;
        }
        // The first holder sizes the block before anyone else gets the lock.
        if (st.st_size != static_cast<off_t>(size) &&
            (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(size))) {
            close(fd);
            return result;
        }
        result.fd_ = fd;
        result.dirFd_ = ns.Release();
        result.size_ = size;
        std::memcpy(result.leaf_, leaf, sizeof leaf);
        return result;
    }
    return result;
}

void Mapping::Close() noexcept {
    if (fd_ < 0) return;
    struct stat st {};
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &st) == 0 && StillNamed(dirFd_, leaf_, st)) {
        unlinkat(dirFd_, leaf_, 0);
    }
    close(fd_);
    close(dirFd_);
    fd_ = -1;
    dirFd_ = -1;
    size_ = 0;
}

View View::Map(const Mapping& mapping) {
    View view;
    if (!mapping.valid()) return view;
    void* p = mmap(nullptr, mapping.size_, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd_, 0);
    if (p == MAP_FAILED) return view;
    view.data_ = static_cast<unsigned char*>(p);
    view.size_ = mapping.size_;
    return view;
}

void View::Unmap() noexcept {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quenby::platform
