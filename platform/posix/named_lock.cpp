// Named locks in the private namespace, held by an exclusive flock, which
// the kernel drops with its holder's last descriptor however it ends.
//
// The call lock is the namespace directory's own flock: nothing to create
// or remove, a few system calls a call.
//
// Any other name is a file in the namespace that exists while it is held.
// The holder removes the file before it lets go, so that nothing is left
// behind; a taker therefore checks, once it holds the lock, that the name
// still leads to its file, and starts again when it does not. Only the
// holder of a file's lock ever removes that file, so a file that is still
// named when its lock is taken is the one every other taker contends for.
// A holder that died left its file unlocked: the next taker takes it over.
#include "base/clock.h"
#include "platform/platform.h"
#include "platform/posix/lock_hold.h"
#include "base/private_namespace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

namespace quenby::platform {

LockHold::~LockHold() {
    // Still locked here: nobody can have taken this file over.
    if (file.valid()) unlinkat(dir.get(), leaf.c_str(), 0);
    // Let go in so many words: a child forked meanwhile (by any thread)
    // shares the descriptor, and closing ours alone would leave the
    // lock held for as long as that child lives.
    flock(file.valid() ? file.get() : dir.get(), LOCK_UN);
}

void LockHoldDeleter::operator()(LockHold* hold) const noexcept { delete hold; }

namespace {

enum class Try { Held, Busy, Renamed, Failed };

// A try that failed on a file it may have made: a file nobody holds is
// removed by whoever can take its lock, as its holder would have done.
Try Abandon(int dirFd, uid_t uid, const std::string& leaf, int fd) {
    struct stat st {};
    struct stat byName {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid &&
        fstatat(dirFd, leaf.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_dev == st.st_dev &&
        byName.st_ino == st.st_ino) {
        unlinkat(dirFd, leaf.c_str(), 0);
    }
    return Try::Failed;
}

Try TryOnce(int dirFd, uid_t uid, const std::string& leaf, base::posix::ScopedFd* out) {
    base::posix::ScopedFd fd(openat(dirFd, leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Try::Failed;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Abandon(dirFd, uid, leaf, fd.get());
    if (!S_ISREG(st.st_mode) || st.st_uid != uid) return Try::Failed;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR) return Try::Busy;
        return Abandon(dirFd, uid, leaf, fd.get());
    }
    struct stat byName {};
    if (fstatat(dirFd, leaf.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 || byName.st_dev != st.st_dev ||
        byName.st_ino != st.st_ino) {
        return Try::Renamed;  // its holder removed it while we waited: the next file is the lock now
    }
    *out = std::move(fd);
    return Try::Held;
}

// Tries `once` until it holds, fails, or `waitMs` has passed. Short pauses
// first: most holds are one round trip of well under a millisecond. The
// longest pause keeps a waiter's lateness small next to the holds it waits
// out (a release lasts half a second or more).
template <typename Once>
NamedLock::Outcome Wait(int waitMs, Once once) {
    const std::int64_t deadline = base::MonotonicMs() + std::max(waitMs, 0);
    long pauseNs = 50'000;
    constexpr int kMostRenamesInARow = 100;
    int renamed = 0;
    for (;;) {
        switch (once()) {
            case Try::Held: return NamedLock::Outcome::Held;
            case Try::Failed: return NamedLock::Outcome::Failed;
            case Try::Renamed:
                // A holder let go between our open and our try: the lock is
                // free or newly taken, so look again at once (a bounded
                // number of times: each needs another holder to come and go).
                if (++renamed < kMostRenamesInARow) continue;
                break;
            case Try::Busy:
                renamed = 0;
                break;
        }
        const std::int64_t now = base::MonotonicMs();
        if (now >= deadline) return NamedLock::Outcome::TimedOut;
        const long leftNs = static_cast<long>(std::min<std::int64_t>(deadline - now, 1000)) * 1'000'000L;
        timespec pause{0, std::min(pauseNs, leftNs)};
        nanosleep(&pause, nullptr);
        pauseNs = std::min(pauseNs * 2, 10'000'000L);
    }
}

}  // namespace

NamedLock NamedLock::Acquire(const char* name, int waitMs) {
    NamedLock lock;
    if (!base::posix::IsPlainName(name)) return lock;
    base::posix::PrivateNamespace ns = base::posix::PrivateNamespace::Open();
    if (!ns.valid()) return lock;
    const std::string leaf = base::posix::LockLeaf(name);
    base::posix::ScopedFd file;
    lock.outcome_ = Wait(waitMs, [&] { return TryOnce(ns.fd(), ns.uid(), leaf, &file); });
    if (lock.outcome_ == Outcome::Held) lock.hold_.reset(new LockHold{ns.TakeFd(), std::move(file), leaf, ns.uid(), ns.realUserDiffers()});
    return lock;
}

NamedLock NamedLock::AcquireCallLock(const char* /*name: the namespace is the lock*/, int waitMs) {
    NamedLock lock;
    base::posix::PrivateNamespace ns = base::posix::PrivateNamespace::Open();
    if (!ns.valid()) return lock;
    lock.outcome_ = Wait(waitMs, [&] {
        if (flock(ns.fd(), LOCK_EX | LOCK_NB) == 0) return Try::Held;
        return errno == EWOULDBLOCK || errno == EINTR ? Try::Busy : Try::Failed;
    });
    if (lock.outcome_ == Outcome::Held) lock.hold_.reset(new LockHold{ns.TakeFd(), base::posix::ScopedFd(), std::string(), ns.uid(), ns.realUserDiffers()});
    return lock;
}

}  // namespace quenby::platform
