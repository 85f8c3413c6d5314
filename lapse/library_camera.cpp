/*
 * Hands pings and releases straight to the library; a release holds a StopSignal::Call while it
 * runs.
 */
#include "lapse/camera.h"

namespace quenby::lapse {

RemoteResult LibraryCamera::Ping() { return ::PingCamera(); }

RemoteResult LibraryCamera::Release(int32_t timeoutSeconds, char* buffer, int32_t length) {
    common::StopSignal::Call frame(stop_);
    return ::ReleaseShutter(timeoutSeconds, buffer, length);
}

}  // namespace quenby::lapse
