// The narrow seam between the portable code and the operating system.
// Everything above this header is written once; below it sit two backends:
// platform/win32 (the real Windows calls) and platform/posix (our own
// stand-in for the Windows objects; it uses Linux-only calls: SO_PASSCRED
// and SCM_CREDENTIALS, sendmmsg and recvmmsg, getdents64, renameat2,
// /proc/thread-self/fd, so another POSIX system needs those few places
// rewritten).
//
// Each class holds what it owns through one owning member, whose type each
// backend defines with its own handle type (base::posix::ScopedFd, win32::
// ScopedHandle); moves and destruction come for free.
#pragma once

#include "base/window_handle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quenby::platform {

// ---- Named shared block -------------------------------------------------
// Windows lifetime: the block exists while any process holds a Mapping of
// its name; the first opener after that gets all-zero bytes.

class NamedLock;
struct SendOutcome;
struct MappingHold;
struct MappingHoldDeleter {
    void operator()(MappingHold* hold) const noexcept;
};

class Mapping {
public:
    // Creates the block or opens the existing one; an invalid Mapping on failure.
    // `within`, a held call lock (or null): on POSIX the block is opened in
    // the namespace the lock was taken in, which a call then looks up once
    // rather than once for the lock and once for each block it opens. The
    // Mapping keeps a namespace of its own and may outlive the lock. On
    // Windows, where both are session-wide, it changes nothing.
    static Mapping CreateOrOpen(const char* name, std::uint32_t size, const NamedLock* within = nullptr);

    bool valid() const { return hold_ != nullptr; }
    std::uint32_t size() const { return valid() ? size_ : 0; }

private:
    friend class View;
    friend SendOutcome SendAndWait(const Mapping& block, std::uint32_t window, std::uint32_t message,
                                   int answerLimitMs);
    std::unique_ptr<MappingHold, MappingHoldDeleter> hold_;
    std::uint32_t size_ = 0;
};

struct ViewUnmapper {
    std::uint32_t size = 0;
    void operator()(unsigned char* data) const noexcept;
};

// A read and write view of a whole Mapping; unmapped when destroyed.
class View {
public:
    static View Map(const Mapping& mapping);

    unsigned char* data() const { return data_.get(); }
    explicit operator bool() const { return data_ != nullptr; }

private:
    std::unique_ptr<unsigned char, ViewUnmapper> data_;
};

// ---- Named lock -----------------------------------------------------------
// One holder at a time among every thread and process of the session that
// asks for the same name. A holder that dies without releasing stops
// holding at once (Windows: an abandoned mutex; POSIX: a lock the kernel
// drops with its last descriptor), so nobody waits on a dead process.
// The lock is released when the NamedLock goes, on the thread that took it
// (a Windows mutex belongs to a thread).

struct LockHold;
struct LockHoldDeleter {
    void operator()(LockHold* hold) const noexcept;
};

class NamedLock {
public:
    enum class Outcome { Held, TimedOut, Failed };

    // Waits up to `waitMs` milliseconds (0: one try) for the lock. Failed:
    // the lock could not be made at all (no namespace, a name taken by
    // something else).
    static NamedLock Acquire(const char* name, int waitMs);
    // The same for the one lock that every call into the library takes, so
    // it must cost next to nothing: on POSIX it is the namespace
    // directory's own lock (nothing to create or remove); on Windows the
    // mutex `name`, as above.
    static NamedLock AcquireCallLock(const char* name, int waitMs);

    Outcome outcome() const { return outcome_; }
    bool held() const { return hold_ != nullptr; }

private:
    friend class Mapping;
    std::unique_ptr<LockHold, LockHoldDeleter> hold_;
    Outcome outcome_ = Outcome::Failed;
};

// ---- Messages -----------------------------------------------------------

// A nonzero number, the same in every process for the same name; 0 on failure.
std::uint32_t RegisterMessage(const char* name);

// A window handle as the block carries it (base/window_handle.h).
using base::kBroadcast;
using base::NarrowHandle;
using base::WidenHandle;
using base::WindowHandle;

// How long a window may take to answer before it counts as hung.
constexpr int kWindowAnswerLimitMs = 5000;

// Sends the message to one window, or with kBroadcast to every top-level
// window, and returns once each has handled it or been skipped as hung (a
// window that already counts as hung is skipped at once). What the result
// says differs by backend, and callers must rely on no more than both keep:
// - a direct send returns the window's result, 0 when it did not answer;
// - a broadcast returns 0 when it reached no window. Beyond that, the POSIX
//   backend returns a nonzero result of some window, or 0 when none
//   answered nonzero; the Win32 backend returns nonzero whenever the
//   message went out, whatever the windows answered (Windows reports no
//   window's result for a broadcast).
// So a zero result means "no reply" on both, but a nonzero one does not
// prove that anybody handled the message: read what the handler wrote.
std::intptr_t SendToWindow(WindowHandle window, std::uint32_t message);

// The same send, to the windows that live beside `block` (an invalid
// Mapping: as above). On POSIX the send reuses the namespace the block was
// opened in: a round trip opens it once, and its block and its windows
// cannot come from two different namespaces when XDG_RUNTIME_DIR changes
// in between. On Windows both are session-wide anyway. Like the block's
// view, one thread at a time sends through a Mapping.
std::intptr_t SendToWindow(const Mapping& block, WindowHandle window, std::uint32_t message);

// What a send found out: its result, as above, and whether a window that
// was given the message ended the send without answering (it was still at
// work when the limit ran out, or it died), so that it may have carried
// out, or may still carry out, what it was asked.
struct SendOutcome {
    std::intptr_t result = 0;
    bool unanswered = false;
};

// The send above with a limit of its own: a window that took the message
// is waited for `answerLimitMs` (a window already counted as hung is still
// skipped at once). A slow window is not a hung one, so only a wait of at
// least kWindowAnswerLimitMs makes a window count as hung.
SendOutcome SendAndWait(const Mapping& block, WindowHandle window, std::uint32_t message, int answerLimitMs);

struct WindowHold;
struct WindowHoldDeleter {
    void operator()(WindowHold* hold) const noexcept;
};

// A top-level window that receives messages (the host side). Its handler
// runs on the thread that calls Serve.
class ReceiverWindow {
public:
    using Handler = std::function<std::intptr_t(std::uint32_t message)>;

    explicit ReceiverWindow(Handler handler);

    bool valid() const { return hold_ != nullptr; }
    WindowHandle handle() const;

    // Serves messages until Stop is called. Returns false if the window is invalid.
    bool Serve();
    // Safe from any thread and, on POSIX, from a signal handler.
    void Stop();

private:
    std::unique_ptr<WindowHold, WindowHoldDeleter> hold_;
};

}  // namespace quenby::platform
