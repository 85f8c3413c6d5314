// quenby-lapse's camera: any camera, whose release is a frame under way to
// the stop signals, so that a first Ctrl+C lets it finish and a second one
// abandons it (see common::StopSignal). The other calls are quick and pass
// as they are.
#pragma once

#include "common/remote_camera.h"
#include "common/stop_signal.h"

namespace quenby::lapse {

class FrameCamera final : public common::RemoteCamera {
public:
    FrameCamera(common::RemoteCamera& camera, common::StopSignal& stop) : camera_(camera), stop_(stop) {}

    RemoteResult Ping() override { return camera_.Ping(); }
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override {
        common::StopSignal::Call frame(stop_);
        return camera_.ReleaseShutter(timeoutSeconds, buffer, length);
    }
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override {
        return camera_.SetShutterAperture(shutterStep, apertureStep);
    }
    RemoteResult SetComment(const char* comment) override { return camera_.SetComment(comment); }
    RemoteResult SetOutputPath(const char* path) override { return camera_.SetOutputPath(path); }
    RemoteResult GetOutputPath(char* buffer, int32_t length) override { return camera_.GetOutputPath(buffer, length); }
    RemoteResult SetZoomPosition(int32_t position) override { return camera_.SetZoomPosition(position); }

private:
    common::RemoteCamera& camera_;
    common::StopSignal& stop_;
};

}  // namespace quenby::lapse
