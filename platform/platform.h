// The narrow seam between the portable code and the operating system.
// Everything above this header is written once; below it sit a POSIX
// backend (our own stand-in for the Windows objects) and a Win32 backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quenby::platform {

// ---- Named shared block -------------------------------------------------
// Windows lifetime: the block exists while any process holds a Mapping of
// its name; the first opener after that gets all-zero bytes.

class Mapping {
public:
    Mapping() = default;
    ~Mapping();
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Creates the block or opens the existing one; an invalid Mapping on failure.
    static Mapping CreateOrOpen(const char* name, std::uint32_t size);

    bool valid() const;
    std::uint32_t size() const { return size_; }

private:
    friend class View;
    void Close() noexcept;

#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    int dirFd_ = -1;
    char leaf_[80] = {};
#endif
    std::uint32_t size_ = 0;
};

// A read and write view of a whole Mapping; unmapped when destroyed.
class View {
public:
    View() = default;
    ~View();
    View(View&& other) noexcept;
    View& operator=(View&& other) noexcept;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    static View Map(const Mapping& mapping);

    unsigned char* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void Unmap() noexcept;
    unsigned char* data_ = nullptr;
    std::uint32_t size_ = 0;
};

// ---- Messages -----------------------------------------------------------

// A nonzero number, the same in every process for the same name; 0 on failure.
std::uint32_t RegisterMessage(const char* name);

using WindowHandle = std::uint32_t;
constexpr WindowHandle kBroadcast = 0xFFFF;

// How long one window may take to answer before it is skipped as hung.
constexpr int kWindowAnswerLimitMs = 5000;

// Sends the message to one window, or with kBroadcast to every window in
// turn, and returns once each has handled it (or been skipped). Zero means
// that no window answered with a nonzero result.
std::intptr_t SendToWindow(WindowHandle window, std::uint32_t message);

// A top-level window that receives messages (the host side). Its handler
// runs on the thread that calls Serve.
class ReceiverWindow {
public:
    using Handler = std::function<std::intptr_t(std::uint32_t message)>;

    explicit ReceiverWindow(Handler handler);
    ~ReceiverWindow();
    ReceiverWindow(const ReceiverWindow&) = delete;
    ReceiverWindow& operator=(const ReceiverWindow&) = delete;

    bool valid() const;
    WindowHandle handle() const { return handle_; }

    // Serves messages until Stop is called. Returns false if the window is invalid.
    bool Serve();
    // Safe from any thread and, on POSIX, from a signal handler.
    void Stop();

private:
    Handler handler_;
    WindowHandle handle_ = 0;
#if defined(_WIN32)
    void* hwnd_ = nullptr;
#else
    int dirFd_ = -1;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    char leaf_[32] = {};
#endif
};

}  // namespace quenby::platform
