/*
 * Each override passes its bound function pointer and its arguments, in order, to Make and returns
 * the library's result unchanged. Make is the one place that turns an unbound call into
 * REMOTE_FAILED and tells the StopSignal, when there is one, that a call is under way.
 */
#include "common/library_camera.h"

#include "common/stop_signal.h"

#include <optional>

namespace quenby::common {

template <typename Function, typename... Args>
RemoteResult LibraryCamera::Make(Function function, Args... args) {
    if (function == nullptr) return REMOTE_FAILED;
    // Declared outside the `if` so that it lives until the function below has returned: the whole
    // library call falls inside it.
    std::optional<StopSignal::Call> underWay;
    if (stop_ != nullptr) underWay.emplace(*stop_);
    return function(args...);
}

RemoteResult LibraryCamera::Ping() { return Make(calls_.ping); }

RemoteResult LibraryCamera::ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) {
    return Make(calls_.releaseShutter, timeoutSeconds, buffer, length);
}

RemoteResult LibraryCamera::SetShutterAperture(int32_t shutterStep, int32_t apertureStep) {
    return Make(calls_.setShutterAperture, shutterStep, apertureStep);
}

RemoteResult LibraryCamera::SetComment(const char* comment) { return Make(calls_.setComment, comment); }

RemoteResult LibraryCamera::SetOutputPath(const char* path) { return Make(calls_.setOutputPath, path); }

RemoteResult LibraryCamera::GetOutputPath(char* buffer, int32_t length) {
    return Make(calls_.getOutputPath, buffer, length);
}

RemoteResult LibraryCamera::SetZoomPosition(int32_t position) { return Make(calls_.setZoomPosition, position); }

}  // namespace quenby::common
