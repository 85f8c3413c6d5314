// The library calls QuenbyTest makes, behind a seam so that the argument
// walk and the webcam schedule can be tested without a host.
#pragma once

#include "lib/QuenbyLib.h"

namespace quenby::tool {

class Camera {
public:
    virtual ~Camera() = default;
    virtual RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) = 0;
    virtual RemoteResult GetOutputPath(char* buffer, int32_t length) = 0;
    virtual RemoteResult SetOutputPath(const char* path) = 0;
    virtual RemoteResult SetComment(const char* comment) = 0;
    virtual RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) = 0;
};

// The real thing: QuenbyLib, bound by the loader.
class LibraryCamera final : public Camera {
public:
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override;
    RemoteResult GetOutputPath(char* buffer, int32_t length) override;
    RemoteResult SetOutputPath(const char* path) override;
    RemoteResult SetComment(const char* comment) override;
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override;
};

}  // namespace quenby::tool
