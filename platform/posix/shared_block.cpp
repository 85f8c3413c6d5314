// The named shared block as a file in the private namespace.
//
// Every holder keeps a shared flock on the file. A holder that closes tries
// to take the lock exclusively: if it can, nobody else holds the block and
// it removes the file, so the block vanishes with its last holder. An opener
// that can take the lock exclusively is the first holder and starts the
// block from zeros, which also discards what a crashed last holder left.
// Openers check after locking that the name still leads to their file, so a
// close that removes the file races with no open.
#include "base/clock.h"
#include "platform/platform.h"
#include "platform/posix/lock_hold.h"
#include "platform/posix/mapping_hold.h"
#include "base/private_namespace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

namespace quenby::platform {

namespace {

// Exclusive holds are brief (a first opener sizing the block, a last holder
// removing it). A lock held for longer is no holder of ours: answer as if no
// host ran rather than wait for it without end.
constexpr std::int64_t kLockWaitMs = 1000;

bool LockShared(int fd) {
    const std::int64_t deadline = base::MonotonicMs() + kLockWaitMs;
    long pauseNs = 20'000;
    for (;;) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (base::MonotonicMs() >= deadline) return false;
        timespec pause{0, pauseNs};
        nanosleep(&pause, nullptr);
        pauseNs = std::min(pauseNs * 2, 5'000'000L);
    }
}

// True while `leaf` still names the file whose identity `opened` holds;
// `now` gets what the name shows of it now.
bool StillNamed(int dirFd, const std::string& leaf, const struct stat& opened, struct stat* now = nullptr) {
    struct stat byName {};
    if (now == nullptr) now = &byName;
    return fstatat(dirFd, leaf.c_str(), now, AT_SYMLINK_NOFOLLOW) == 0 && now->st_dev == opened.st_dev &&
           now->st_ino == opened.st_ino;
}

// Undoes a try that failed: a block that nobody holds is removed again, as
// its last holder would have done, rather than left in the namespace.
void Abandon(int dirFd, uid_t uid, const std::string& leaf, int fd) {
    struct stat st {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid &&
        StillNamed(dirFd, leaf, st)) {
        unlinkat(dirFd, leaf.c_str(), 0);
    }
}

// One try at holding the file: an open descriptor with the shared lock, or
// an invalid one. `retry` is set when a closing last holder removed the
// file under us.
base::posix::ScopedFd TryHold(int dirFd, uid_t uid, const std::string& leaf, std::uint32_t size, bool* retry) {
    *retry = false;
    base::posix::ScopedFd fd(openat(dirFd, leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return fd;
    auto fail = [&] {
        Abandon(dirFd, uid, leaf, fd.get());
        return base::posix::ScopedFd();
    };
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fail();
    if (!S_ISREG(st.st_mode) || st.st_uid != uid) return base::posix::ScopedFd();
    const bool first = flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (!first && errno != EWOULDBLOCK && errno != EINTR) return fail();
    if (!first && !LockShared(fd.get())) return fail();
    if (first && StillNamed(dirFd, leaf, st)) {
        if (ftruncate(fd.get(), 0) != 0 || ftruncate(fd.get(), size) != 0 || !LockShared(fd.get())) {
            return fail();
        }
    }
    // The downgrade above briefly drops the lock, so check again after it.
    struct stat now {};
    if (!StillNamed(dirFd, leaf, st, &now)) {
        *retry = true;
        return base::posix::ScopedFd();
    }
    // A block of another size is refused before anybody maps it: mapping
    // past a file's end would fault on the first access.
    if (now.st_size != static_cast<off_t>(size)) return fail();
    return fd;
}

}  // namespace

MappingHold::~MappingHold() {
    struct stat st {};
    if (flock(file.get(), LOCK_EX | LOCK_NB) == 0 && fstat(file.get(), &st) == 0 && StillNamed(dir.get(), leaf, st)) {
        unlinkat(dir.get(), leaf.c_str(), 0);
    }
}

void MappingHoldDeleter::operator()(MappingHold* hold) const noexcept { delete hold; }

Mapping Mapping::CreateOrOpen(const char* name, std::uint32_t size, const NamedLock* within) {
    Mapping result;
    if (size == 0 || !base::posix::IsPlainName(name)) return result;
    base::posix::PrivateNamespace ns;
    if (within != nullptr && within->held()) {
        const LockHold& lock = *within->hold_;
        ns = base::posix::PrivateNamespace::Share(lock.dir.get(), lock.uid, lock.realUserDiffers);
    }
    if (!ns.valid()) ns = base::posix::PrivateNamespace::Open();
    if (!ns.valid()) return result;
    const std::string leaf = base::posix::BlockLeaf(name);

    // Each pass either succeeds or lost a race with a closing last holder.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool retry = false;
        base::posix::ScopedFd fd = TryHold(ns.fd(), ns.uid(), leaf, size, &retry);
        if (fd.valid()) {
            result.hold_.reset(new MappingHold{ns.TakeFd(), std::move(fd), leaf, ns.uid(), ns.realUserDiffers()});
            result.size_ = size;
            return result;
        }
        if (!retry) return result;
    }
    return result;
}

View View::Map(const Mapping& mapping) {
    View view;
    if (!mapping.valid()) return view;
    void* p = mmap(nullptr, mapping.size_, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.hold_->file.get(), 0);
    if (p == MAP_FAILED) return view;
    view.data_ = std::unique_ptr<unsigned char, ViewUnmapper>(static_cast<unsigned char*>(p), ViewUnmapper{mapping.size_});
    return view;
}

void ViewUnmapper::operator()(unsigned char* data) const noexcept { munmap(data, size); }

}  // namespace quenby::platform
