/*
 * Hands each camera call on to the library function of the same purpose, returning its result
 * unchanged, with a StopSignal::Call object alive around it.
 */
#include "cli/remote_camera.h"

namespace quenby::cli {

using UnderWay = common::StopSignal::Call;

RemoteResult LibraryCamera::Ping() {
    // The object needs its name: an unnamed temporary would be gone before the library call
    // begins.
    UnderWay call(stop_);
    return ::PingCamera();
}

RemoteResult LibraryCamera::ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) {
    UnderWay call(stop_);
    // Without the leading :: this would call the member itself, without end.
    return ::ReleaseShutter(timeoutSeconds, buffer, length);
}

RemoteResult LibraryCamera::SetShutterAperture(int32_t shutterStep, int32_t apertureStep) {
    UnderWay call(stop_);
    return ::SetShutterAperture(shutterStep, apertureStep);
}

RemoteResult LibraryCamera::SetComment(const char* comment) {
    UnderWay call(stop_);
    return ::SetComment(comment);
}

RemoteResult LibraryCamera::SetOutputPath(const char* path) {
    UnderWay call(stop_);
    return ::SetOutputPath(path);
}

RemoteResult LibraryCamera::GetOutputPath(char* buffer, int32_t length) {
    UnderWay call(stop_);
    return ::GetOutputPath(buffer, length);
}

RemoteResult LibraryCamera::SetZoomPosition(int32_t position) {
    UnderWay call(stop_);
    return ::SetZoomPosition(position);
}

}  // namespace quenby::cli
