// The library calls quenby-web makes, behind a seam so that the server can
// be driven by tests. Only the worker thread calls them.
#pragma once

#include "common/remote_camera.h"
#include "lib/QuenbyLib.h"

namespace quenby::web {

using common::RemoteCamera;

// QuenbyLib itself, through its public header.
class LibraryCamera final : public RemoteCamera {
public:
    RemoteResult Ping() override { return ::PingCamera(); }
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override {
        return ::ReleaseShutter(timeoutSeconds, buffer, length);
    }
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override {
        return ::SetShutterAperture(shutterStep, apertureStep);
    }
    RemoteResult SetComment(const char* comment) override { return ::SetComment(comment); }
    RemoteResult SetOutputPath(const char* path) override { return ::SetOutputPath(path); }
    RemoteResult GetOutputPath(char* buffer, int32_t length) override { return ::GetOutputPath(buffer, length); }
    RemoteResult SetZoomPosition(int32_t position) override { return ::SetZoomPosition(position); }
};

}  // namespace quenby::web
