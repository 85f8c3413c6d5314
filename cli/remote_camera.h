// The library calls `quenby` makes, behind a seam so that the commands can
// be run against a fake camera.
#pragma once

#include "common/remote_camera.h"
#include "common/stop_signal.h"
#include "lib/QuenbyLib.h"

namespace quenby::cli {

using common::RemoteCamera;

// The real thing: QuenbyLib, bound by the loader. Each call is a call under
// way to `stop` (see common::StopSignal).
class LibraryCamera final : public RemoteCamera {
public:
    explicit LibraryCamera(common::StopSignal& stop) : stop_(stop) {}
    RemoteResult Ping() override;
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override;
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override;
    RemoteResult SetComment(const char* comment) override;
    RemoteResult SetOutputPath(const char* path) override;
    RemoteResult GetOutputPath(char* buffer, int32_t length) override;
    RemoteResult SetZoomPosition(int32_t position) override;

private:
    common::StopSignal& stop_;
};

}  // namespace quenby::cli
