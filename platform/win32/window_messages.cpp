// Registered messages, the send, and the host's receiving window: the real
// Windows calls.
#include "platform/platform.h"
#include "base/receiver_class.h"
#include "base/win32.h"

namespace quenby::platform {
namespace {

constexpr const char* kClassName = base::win32::kReceiverClassName;
// Posted to our own window to end its loop; private to this class.
constexpr UINT kStopMessage = WM_APP + 0x51;

HWND ToHwnd(WindowHandle handle) { return reinterpret_cast<HWND>(WidenHandle(handle)); }

}  // namespace

// A window is no kernel object: DestroyWindow, on the thread that made it,
// is its release.
struct WindowHold {
    ReceiverWindow::Handler handler;
    HWND hwnd = nullptr;
    bool stopped = false;
    ~WindowHold() {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
};

void WindowHoldDeleter::operator()(WindowHold* hold) const noexcept { delete hold; }

namespace {

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<WindowHold*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (state != nullptr && message >= 0xC000 && message <= 0xFFFF) return static_cast<LRESULT>(state->handler(message));
    if (state != nullptr && message == kStopMessage) {
        state->stopped = true;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

bool RegisterOnce(HINSTANCE instance) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Procedure;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::uint32_t RegisterMessage(const char* name) {
    if (name == nullptr) return 0;
    return RegisterWindowMessageA(name);
}

std::intptr_t SendToWindow(WindowHandle window, std::uint32_t message) {
    return SendAndWait(Mapping(), window, message, kWindowAnswerLimitMs).result;
}

std::intptr_t SendToWindow(const Mapping& block, WindowHandle window, std::uint32_t message) {
    return SendAndWait(block, window, message, kWindowAnswerLimitMs).result;
}

// Windows and blocks are session-wide alike: the block plays no part.
SendOutcome SendAndWait(const Mapping&, WindowHandle window, std::uint32_t message, int answerLimitMs) {
    SendOutcome outcome;
    if (window == 0) return outcome;
    const UINT limit = static_cast<UINT>(answerLimitMs > 0 ? answerLimitMs : 0);
    // The time-out form skips a hung window instead of waiting for it for
    // ever; for a broadcast each window gets the whole limit.
    DWORD_PTR result = 0;
    const ULONGLONG start = GetTickCount64();
    SetLastError(0);
    LRESULT sent = SendMessageTimeoutA(ToHwnd(window), message, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL, limit, &result);
    const DWORD error = GetLastError();
    if (window == kBroadcast) {
        // A broadcast says neither which window ran out of time nor that
        // one did: a broadcast that lasted the whole limit had one that did.
        outcome.result = static_cast<std::intptr_t>(sent);
        outcome.unanswered = GetTickCount64() - start >= limit;
        return outcome;
    }
    if (sent == 0) {
        outcome.unanswered = error == ERROR_TIMEOUT && GetTickCount64() - start >= limit;
        return outcome;
    }
    outcome.result = static_cast<std::intptr_t>(result);
    return outcome;
}

ReceiverWindow::ReceiverWindow(Handler handler) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterOnce(instance)) return;
    // A hidden top-level window: broadcasts reach it, nobody sees it.
    HWND hwnd = CreateWindowExA(0, kClassName, "Quenby host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
    if (hwnd == nullptr) return;
    hold_.reset(new WindowHold{std::move(handler), hwnd});
}

WindowHandle ReceiverWindow::handle() const {
    return hold_ ? NarrowHandle(reinterpret_cast<std::intptr_t>(hold_->hwnd)) : 0;
}

void ReceiverWindow::Stop() {
    if (hold_) PostMessageA(hold_->hwnd, kStopMessage, 0, 0);
}

bool ReceiverWindow::Serve() {
    if (!hold_) return false;
    hold_->stopped = false;
    SetWindowLongPtrA(hold_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hold_.get()));
    MSG msg;
    while (!hold_->stopped && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    SetWindowLongPtrA(hold_->hwnd, GWLP_USERDATA, 0);
    return true;
}

}  // namespace quenby::platform
