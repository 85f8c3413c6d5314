// Registered messages, the send, and the host's receiving window: the real
// Windows calls.
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace quenby::platform {
namespace {

constexpr const char* kClassName = "QuenbyReceiverWindow";
// Posted to our own window to end its loop; private to this class.
constexpr UINT kStopMessage = WM_APP + 0x51;

HWND ToHwnd(WindowHandle handle) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

struct WindowState {
    ReceiverWindow::Handler* handler;
    bool* stopped;
};

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (state != nullptr && message >= 0xC000 && message <= 0xFFFF) {
        return static_cast<LRESULT>((*state->handler)(message));
    }
    if (state != nullptr && message == kStopMessage) {
        *state->stopped = true;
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
    if (window == 0) return 0;
    // The time-out form skips a hung window instead of waiting for it for
    // ever; for a broadcast each window gets the whole limit.
    DWORD_PTR result = 0;
    LRESULT sent = SendMessageTimeoutA(ToHwnd(window), message, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL,
                                       static_cast<UINT>(kWindowAnswerLimitMs), &result);
    if (sent == 0) return 0;
    // A broadcast reports no single window's result, only that it went out.
    return window == kBroadcast ? static_cast<std::intptr_t>(sent) : static_cast<std::intptr_t>(result);
}

ReceiverWindow::ReceiverWindow(Handler handler) : handler_(std::move(handler)) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterOnce(instance)) return;
    // A hidden top-level window: broadcasts reach it, nobody sees it.
    HWND hwnd = CreateWindowExA(0, kClassName, "Quenby host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
    if (hwnd == nullptr) return;
    hwnd_ = hwnd;
    handle_ = static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd));
}

ReceiverWindow::~ReceiverWindow() {
    if (hwnd_ != nullptr) {
        SetWindowLongPtrA(static_cast<HWND>(hwnd_), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(hwnd_));
    }
}

bool ReceiverWindow::valid() const { return hwnd_ != nullptr; }

void ReceiverWindow::Stop() {
    if (hwnd_ != nullptr) PostMessageA(static_cast<HWND>(hwnd_), kStopMessage, 0, 0);
}

bool ReceiverWindow::Serve() {
    if (!valid()) return false;
    bool stopped = false;
    WindowState state{&handler_, &stopped};
    HWND hwnd = static_cast<HWND>(hwnd_);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    MSG msg;
    while (!stopped && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    return true;
}

}  // namespace quenby::platform
