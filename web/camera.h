// The library calls quenby-web makes, behind a seam so that the server can
// be driven by tests. Only the worker thread calls them.
#pragma once

#include "lib/QuenbyLib.h"

namespace quenby::web {

class RemoteCamera {
public:
    virtual ~RemoteCamera() = default;
    virtual RemoteResult Ping() = 0;
    virtual RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) = 0;
    virtual RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) = 0;
    virtual RemoteResult SetComment(const char* comment) = 0;
    virtual RemoteResult SetOutputPath(const char* path) = 0;
    virtual RemoteResult GetOutputPath(char* buffer, int32_t length) = 0;
};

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
};

}  // namespace quenby::web
