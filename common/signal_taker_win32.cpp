#include "common/signal_taker.h"

#include "base/win32.h"

#include <mutex>

namespace quenby::common {
namespace {

// The console control handler runs on a thread of the system's and can
// reach nothing but this. It outlives every taker: a handler that is still
// running when its taker goes may use it, and the process ends next.
struct Handling {
    std::mutex mutex;
    std::function<void()> onStop;  // empty once the taker is gone
    HANDLE done = nullptr;         // set when the taker goes
};

Handling& Current() {
    static Handling* handling = new Handling;
    return *handling;
}

BOOL WINAPI OnControl(DWORD type) {
    Handling& handling = Current();
    {
        std::lock_guard<std::mutex> lock(handling.mutex);
        if (handling.onStop) handling.onStop();
    }
    // Closing the console ends the process once this returns: give the
    // work under way the few seconds Windows allows to finish.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(handling.done, 4500);
    }
    return TRUE;
}

}  // namespace

struct SignalTaker::State {};

SignalTaker::SignalTaker(std::function<void()> onStop, const InheritedSignals&) : state_(std::make_unique<State>()) {
    Handling& handling = Current();
    {
        std::lock_guard<std::mutex> lock(handling.mutex);
        handling.onStop = std::move(onStop);
        if (handling.done == nullptr) handling.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ResetEvent(handling.done);
    }
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool SignalTaker::Taking() const { return true; }

SignalTaker::~SignalTaker() {
    Handling& handling = Current();
    SetEvent(handling.done);
    SetConsoleCtrlHandler(OnControl, FALSE);
    std::lock_guard<std::mutex> lock(handling.mutex);
    handling.onStop = nullptr;
}

void IgnoreBrokenPipe() {}

}  // namespace quenby::common
