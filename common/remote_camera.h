// The library calls a program makes, behind a seam so that its logic can be
// driven by tests with a fake camera. The programs' real cameras call
// QuenbyLib through its public header.
#pragma once

#include "lib/QuenbyLib.h"

namespace quenby::common {

class RemoteCamera {
public:
    virtual ~RemoteCamera() = default;
    virtual RemoteResult Ping() = 0;
    virtual RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) = 0;
    virtual RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) = 0;
    virtual RemoteResult SetComment(const char* comment) = 0;
    virtual RemoteResult SetOutputPath(const char* path) = 0;
    virtual RemoteResult GetOutputPath(char* buffer, int32_t length) = 0;
    virtual RemoteResult SetZoomPosition(int32_t position) = 0;
};

}  // namespace quenby::common
