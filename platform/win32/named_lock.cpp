// A named lock as a Windows mutex in the session's namespace. A holder that
// ends without releasing it leaves it abandoned, and the next waiter gets it.
#include "platform/platform.h"
#include "base/scoped_handle.h"

#include <algorithm>

namespace quenby::platform {

struct LockHold {
    base::win32::ScopedHandle mutex;
    ~LockHold() { ReleaseMutex(mutex.get()); }
};

void LockHoldDeleter::operator()(LockHold* hold) const noexcept { delete hold; }

NamedLock NamedLock::Acquire(const char* name, int waitMs) {
    NamedLock lock;
    if (name == nullptr) return lock;
    base::win32::ScopedHandle mutex(CreateMutexA(nullptr, FALSE, name));
    if (!mutex.valid()) return lock;
    switch (WaitForSingleObject(mutex.get(), static_cast<DWORD>(std::max(waitMs, 0)))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder ended without letting go; what it guarded is ours now
            lock.hold_.reset(new LockHold{std::move(mutex)});
            lock.outcome_ = Outcome::Held;
            break;
        case WAIT_TIMEOUT:
            lock.outcome_ = Outcome::TimedOut;
            break;
        default:
            break;
    }
    return lock;
}

NamedLock NamedLock::AcquireCallLock(const char* name, int waitMs) { return Acquire(name, waitMs); }

}  // namespace quenby::platform
