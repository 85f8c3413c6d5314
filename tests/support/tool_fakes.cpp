/*
 * Plays a scripted camera that logs each call as text, arguments included, so a test can compare
 * what was asked and in what order. ReleaseShutter takes its answers from a queue and moves the
 * fake clock it was given, if any; the path, comment and exposure calls answer with settingResult.
 * Paths reach the caller's buffer through one bounded copy, on REMOTE_OK alone.
 */
#include "tests/support/tool_fakes.h"

#include <cstring>
#include <ostream>

namespace quenby::testing {

const std::vector<FailureCase> kFailureLines = {
    {REMOTE_NOT_RUNNING, Err("Quenby is not running")},
    {REMOTE_NO_CAMERA, Err("Camera is not connected")},
    {REMOTE_BUSY, Err("Camera is busy")},
    {REMOTE_FAILED, Err("Timeout waiting for image to be saved")},
    {REMOTE_RELEASE_REFUSED, Err("ERROR: unexpected return status: 5")},
    {7, Err("ERROR: unexpected return status: 7")},
    {-2, Err("ERROR: unexpected return status: -2")},
};

void PrintTo(const Line& line, std::ostream* os) {
    *os << (line.stream == Line::Out ? "out: " : "err: ") << line.text;
}

namespace {

// Cuts the text to length - 1 bytes and zero-fills the rest, so the buffer ends in a NUL: length 4
// turns "/pictures" into "/pi" and one zero. A null buffer or a length below 1 writes nothing.
void Copy(const std::string& text, char* buffer, int32_t length) {
    if (buffer == nullptr || length <= 0) return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(length) - 1);
    std::memcpy(buffer, text.data(), n);
    std::memset(buffer + n, 0, static_cast<std::size_t>(length) - n);
}

}  // namespace

RemoteResult FakeCamera::ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) {
    calls.push_back("ReleaseShutter(" + std::to_string(timeoutSeconds) + "," + std::to_string(length) + ")");
    // Read before the shot moves the clock, so this is when the call began.
    if (clock_ != nullptr) releaseTimes.push_back(clock_->CalendarSeconds());
    Shot shot;
    if (shots.empty()) {
        shot.path = defaultPath;
    } else {
        shot = shots.front();
        shots.pop_front();
    }
    if (shot.before) shot.before();
    // A shot of 3 seconds advances the clock by 3000; a negative one, say -3600, goes to SetWallBy
    // unscaled.
    if (clock_ != nullptr && shot.takes >= 0) clock_->Advance(shot.takes * 1000);
    if (clock_ != nullptr && shot.takes < 0) clock_->SetWallBy(shot.takes);
    if (shot.result == REMOTE_OK) Copy(shot.path, buffer, length);
    return shot.result;
}

RemoteResult FakeCamera::GetOutputPath(char* buffer, int32_t length) {
    calls.push_back("GetOutputPath(" + std::to_string(length) + ")");
    if (settingResult == REMOTE_OK) Copy(directory, buffer, length);
    return settingResult;
}

RemoteResult FakeCamera::SetOutputPath(const char* path) {
    calls.push_back(std::string("SetOutputPath(") + path + ")");
    return settingResult;
}

RemoteResult FakeCamera::SetComment(const char* comment) {
    calls.push_back(std::string("SetComment(") + comment + ")");
    return settingResult;
}

RemoteResult FakeCamera::SetShutterAperture(int32_t shutterStep, int32_t apertureStep) {
    calls.push_back("SetShutterAperture(" + std::to_string(shutterStep) + "," + std::to_string(apertureStep) + ")");
    return settingResult;
}

RemoteResult FakeCamera::Ping() {
    calls.push_back("PingCamera()");
    return REMOTE_OK;
}

// Fails whatever settingResult holds.
RemoteResult FakeCamera::SetZoomPosition(int32_t position) {
    calls.push_back("SetZoomPosition(" + std::to_string(position) + ")");
    return REMOTE_FAILED;
}

}  // namespace quenby::testing
