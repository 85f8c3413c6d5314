// The real camera: QuenbyLib, through its public header, bound by the loader.
#pragma once

#include "common/remote_camera.h"
#include "lib/QuenbyLib.h"

namespace quenby::common {

class StopSignal;

// The library's calls a program binds. Each one named here is imported from
// QuenbyLib when the program loads, so a program names only those it makes:
// QuenbyTest binds its five, no more.
struct LibraryCalls {
    RemoteResult(QUENBY_CALL* ping)(void) = nullptr;
    RemoteResult(QUENBY_CALL* releaseShutter)(int32_t, char*, int32_t) = nullptr;
    RemoteResult(QUENBY_CALL* setShutterAperture)(int32_t, int32_t) = nullptr;
    RemoteResult(QUENBY_CALL* setComment)(const char*) = nullptr;
    RemoteResult(QUENBY_CALL* setOutputPath)(const char*) = nullptr;
    RemoteResult(QUENBY_CALL* getOutputPath)(char*, int32_t) = nullptr;
    RemoteResult(QUENBY_CALL* setZoomPosition)(int32_t) = nullptr;
};

// Every call but zoom, which no program offers: what quenby and quenby-web bind.
inline LibraryCalls CallsButZoom() {
    LibraryCalls calls;
    calls.ping = ::PingCamera;
    calls.releaseShutter = ::ReleaseShutter;
    calls.setShutterAperture = ::SetShutterAperture;
    calls.setComment = ::SetComment;
    calls.setOutputPath = ::SetOutputPath;
    calls.getOutputPath = ::GetOutputPath;
    return calls;
}

// Serves RemoteCamera by the bound calls; one the program did not bind
// answers REMOTE_FAILED (not carried out) without reaching the library.
// With a StopSignal each call is a call under way to it: a first stop lets
// the call end (see StopSignal::Call).
class LibraryCamera final : public RemoteCamera {
public:
    explicit LibraryCamera(const LibraryCalls& calls, StopSignal* stop = nullptr) : calls_(calls), stop_(stop) {}

    RemoteResult Ping() override;
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override;
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override;
    RemoteResult SetComment(const char* comment) override;
    RemoteResult SetOutputPath(const char* path) override;
    RemoteResult GetOutputPath(char* buffer, int32_t length) override;
    RemoteResult SetZoomPosition(int32_t position) override;

private:
    template <typename Function, typename... Args>
    RemoteResult Make(Function function, Args... args);

    LibraryCalls calls_;
    StopSignal* stop_;
};

}  // namespace quenby::common
