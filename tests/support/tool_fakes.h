// Stand-ins for QuenbyTest's console, camera and clock, for fast and exact
// in-process tests of the argument walk and the webcam schedule.
#pragma once

#include "tests/support/fake_clock.h"
#include "common/remote_camera.h"
#include "common/console.h"
#include "common/local_time.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quenby::testing {

struct Line {
    enum Stream { Out, Err } stream;
    std::string text;
    bool operator==(const Line& other) const { return stream == other.stream && text == other.text; }
};
void PrintTo(const Line& line, std::ostream* os);

inline Line Out(std::string text) { return {Line::Out, std::move(text)}; }
inline Line Err(std::string text) { return {Line::Err, std::move(text)}; }

// A release result other than REMOTE_OK and the line that reports it.
struct FailureCase {
    RemoteResult result;
    Line line;
};
extern const std::vector<FailureCase> kFailureLines;

class RecordingConsole final : public common::Console {
public:
    void Out(const std::string& line) override { lines.push_back({Line::Out, line}); }
    void Err(const std::string& line) override { lines.push_back({Line::Err, line}); }
    std::vector<Line> lines;
};

// One scripted answer of ReleaseShutter.
struct Shot {
    RemoteResult result = REMOTE_OK;
    std::string path;      // copied out on REMOTE_OK
    std::int64_t takes = 0;  // seconds the call lasts; negative: the wall clock is set back so far
    std::function<void()> before;  // e.g. write the picture file
};

class FakeCamera final : public common::RemoteCamera {
public:
    explicit FakeCamera(FakeClock* clock = nullptr) : clock_(clock) {}

    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override;
    RemoteResult GetOutputPath(char* buffer, int32_t length) override;
    RemoteResult SetOutputPath(const char* path) override;
    RemoteResult SetComment(const char* comment) override;
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override;
    // QuenbyTest makes neither call: each is recorded, so that a test sees one made.
    RemoteResult Ping() override;
    RemoteResult SetZoomPosition(int32_t position) override;

    std::deque<Shot> shots;         // answered in turn; when empty: REMOTE_OK with `defaultPath`
    std::string defaultPath = "/pictures/IMG_0001.jpg";
    RemoteResult settingResult = REMOTE_OK;
    std::string directory = "/pictures";
    std::vector<std::string> calls;  // e.g. "SetShutterAperture(3,-1)", "ReleaseShutter(60,1024)"
    std::vector<std::int64_t> releaseTimes;  // clock at each ReleaseShutter call

private:
    FakeClock* clock_;
};

}  // namespace quenby::testing

namespace quenby::testing {
// The timestamp the sequence prints at the clock's present time.
inline std::string FormatNow(FakeClock& clock) { return common::FormatTimestamp(clock); }
}  // namespace quenby::testing
