#include "host/stop_signal.h"

#include "platform/win32/win32.h"

namespace quenby::host {
namespace {

// The console control handler runs on a thread of the system's and can
// reach nothing but this.
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnControl(DWORD) {
    SetEvent(g_stopEvent);
    return TRUE;
}

}  // namespace

StopSignal::StopSignal() {
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void StopSignal::Wait() { WaitForSingleObject(g_stopEvent, INFINITE); }

}  // namespace quenby::host
