#include "lapse/stop_signal.h"

#include "platform/win32/win32.h"

#include <algorithm>

namespace quenby::lapse {
namespace {

// The console control handler runs on a thread of the system's and can
// reach nothing but these.
HANDLE g_stopEvent = nullptr;
HANDLE g_doneEvent = nullptr;

BOOL WINAPI OnControl(DWORD type) {
    SetEvent(g_stopEvent);
    // Closing the console ends the process once this returns: give the
    // frame under way the few seconds Windows allows to finish.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(g_doneEvent, 4500);
    }
    return TRUE;
}

}  // namespace

struct StopSignal::State {};

StopSignal::StopSignal() : state_(std::make_unique<State>()) {
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

// The events stay open: a handler that is running may still use them, and
// the process ends next.
StopSignal::~StopSignal() {
    SetEvent(g_doneEvent);
    SetConsoleCtrlHandler(OnControl, FALSE);
}

bool StopSignal::Requested() { return WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0; }

void StopSignal::Wait(platform::Clock& clock, std::int64_t deadlineMs) {
    constexpr std::int64_t kLongestPieceMs = 3'600'000;
    for (;;) {
        std::int64_t left = deadlineMs - clock.MonotonicMs();
        if (left <= 0) return;
        DWORD piece = static_cast<DWORD>(std::min(left, kLongestPieceMs));
        if (WaitForSingleObject(g_stopEvent, piece) == WAIT_OBJECT_0) return;
    }
}

}  // namespace quenby::lapse
