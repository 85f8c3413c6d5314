#include "cli/remote_camera.h"

namespace quenby::cli {

RemoteResult LibraryCamera::Ping() { return ::PingCamera(); }

RemoteResult LibraryCamera::ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) {
    return ::ReleaseShutter(timeoutSeconds, buffer, length);
}

RemoteResult LibraryCamera::SetShutterAperture(int32_t shutterStep, int32_t apertureStep) {
    return ::SetShutterAperture(shutterStep, apertureStep);
}

RemoteResult LibraryCamera::SetComment(const char* comment) { return ::SetComment(comment); }

RemoteResult LibraryCamera::SetOutputPath(const char* path) { return ::SetOutputPath(path); }

RemoteResult LibraryCamera::GetOutputPath(char* buffer, int32_t length) { return ::GetOutputPath(buffer, length); }

}  // namespace quenby::cli
