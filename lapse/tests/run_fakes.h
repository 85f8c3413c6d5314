// Stand-ins for the time-lapse engine's camera, stop and hooks, on a fake
// clock: a run goes exactly and instantly.
#pragma once

#include "common/lapse/hook.h"
#include "common/remote_camera.h"
#include "common/stop_token.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quenby::lapse {

// One scripted release.
struct Take {
    explicit Take(RemoteResult result_ = REMOTE_OK, std::int64_t ms_ = 300, bool cardOnly_ = false,
                  std::function<void()> during_ = {}, bool gone_ = false)
        : result(result_), ms(ms_), cardOnly(cardOnly_), during(std::move(during_)), gone(gone_) {}
    RemoteResult result;
    std::int64_t ms;                // how long it lasts
    bool cardOnly;                  // saved, with an empty path
    std::function<void()> during;   // e.g. set the wall clock, ask to stop
    bool gone;                      // the path told names no file (removed at once)
};

// Writes "picture N" into the host's folder for every release it saves.
class FakeCamera final : public common::RemoteCamera {
public:
    FakeCamera(testing::FakeClock& clock, std::filesystem::path dir) : clock_(clock), dir_(std::move(dir)) {}

    RemoteResult Ping() override {
        pingAt.push_back(clock_.ms - testing::FakeClock::kStartMs);
        if (pings.empty()) return standingPing;
        RemoteResult result = pings.front();
        pings.pop_front();
        return result;
    }

    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override {
        EXPECT_EQ(timeoutSeconds, 60);
        EXPECT_EQ(length, QUENBYLIB_PATH_SIZE);
        releaseAt.push_back(clock_.ms - testing::FakeClock::kStartMs);
        Take take;
        if (!takes.empty()) {
            take = takes.front();
            takes.pop_front();
        }
        if (take.during) take.during();
        clock_.Advance(take.ms);
        if (take.result != REMOTE_OK) return take.result;
        std::string path;
        if (!take.cardOnly) {
            ++saved;
            std::filesystem::path file = dir_ / ("IMG_" + std::to_string(saved) + ".jpg");
            std::ofstream(file, std::ios::binary) << "picture " << saved;
            if (take.gone) std::filesystem::remove(file);
            path = file.string();
        }
        std::memset(buffer, 0, static_cast<std::size_t>(length));
        std::memcpy(buffer, path.data(), path.size());
        return REMOTE_OK;
    }

    // A run sets nothing on the camera.
    RemoteResult SetShutterAperture(int32_t, int32_t) override { return Unasked("SetShutterAperture"); }
    RemoteResult SetComment(const char*) override { return Unasked("SetComment"); }
    RemoteResult SetOutputPath(const char*) override { return Unasked("SetOutputPath"); }
    RemoteResult GetOutputPath(char*, int32_t) override { return Unasked("GetOutputPath"); }
    RemoteResult SetZoomPosition(int32_t) override { return Unasked("SetZoomPosition"); }

    std::deque<Take> takes;  // then: saved after 300 ms
    std::deque<RemoteResult> pings;
    RemoteResult standingPing = REMOTE_OK;
    std::vector<std::int64_t> releaseAt;  // ms since the start
    std::vector<std::int64_t> pingAt;
    int saved = 0;

private:
    static RemoteResult Unasked(const char* call) {
        ADD_FAILURE() << call << " called";
        return REMOTE_FAILED;
    }
    testing::FakeClock& clock_;
    std::filesystem::path dir_;
};

// A stop asked for once the clock reaches `atMs`; it cuts a wait short.
class FakeStop final : public common::StopToken {
public:
    explicit FakeStop(testing::FakeClock& clock) : clock_(clock) {}
    bool Requested() override { return clock_.ms >= atMs; }
    void Wait(base::Clock& clock, std::int64_t deadlineMs) override {
        clock.SleepUntil(atMs < deadlineMs ? std::max(atMs, clock_.ms) : deadlineMs);
    }
    std::int64_t atMs = std::numeric_limits<std::int64_t>::max();

private:
    testing::FakeClock& clock_;
};

// Hooks that last `lastsMs` of fake time and end with `status`; asked to
// stop, they end at once as a signal ends them (unless they ignore a stop
// that is not forced).
class FakeHooks final : public Hooks {
public:
    explicit FakeHooks(testing::FakeClock& clock) : clock_(&clock) {}
    bool Start(const HookJob& job, std::string* error) override {
        started.push_back(job);
        if (cannotStart) {
            *error = "cannot run 'x': No such file or directory";
            return false;
        }
        running_.push_back({job.frame, clock_->ms + lasts.at(started.size() - 1), ""});
        return true;
    }
    std::vector<HookEnd> Reap() override {
        std::vector<HookEnd> ended;
        for (auto it = running_.begin(); it != running_.end();) {
            if (clock_->ms < it->endsAt) {
                ++it;
                continue;
            }
            if (it->how.empty()) {
                ended.push_back({it->frame, status == 0, "exited with status " + std::to_string(status)});
            } else {
                ended.push_back({it->frame, false, it->how});
            }
            it = running_.erase(it);
        }
        return ended;
    }
    std::vector<std::int64_t> Running() const override {
        std::vector<std::int64_t> frames;
        for (const auto& run : running_) frames.push_back(run.frame);
        return frames;
    }
    void Stop(bool force) override {
        stops.push_back({clock_->ms - testing::FakeClock::kStartMs, force});
        if (ignoresStop && !force) return;
        for (auto& run : running_) {
            run.endsAt = clock_->ms;
            run.how = force ? "ended by signal 9" : "ended by signal 15";
        }
    }

    std::vector<std::int64_t> lasts;  // per hook, in turn
    int status = 0;
    bool cannotStart = false;
    bool ignoresStop = false;
    std::vector<HookJob> started;
    std::vector<std::pair<std::int64_t, bool>> stops;  // ms since the start, forced

private:
    struct Run {
        std::int64_t frame;
        std::int64_t endsAt;
        std::string how;  // empty: as `status` says
    };
    testing::FakeClock* clock_;  // not a reference, so that a test can start afresh: hooks_ = FakeHooks{clock_}
    std::vector<Run> running_;
};

}  // namespace quenby::lapse
