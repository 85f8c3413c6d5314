// What the node's tests drive it with: a camera that counts its releases
// and saves a picture as a host would, a wall clock that moves only when
// slept on or told, and a list of what the node published.
#pragma once

#include "common/remote_camera.h"
#include "rig/node/wall_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenby::rig::testing {

class FakeWall final : public node::WallClock {
public:
    explicit FakeWall(double startMs) : now_(startMs) {}
    double NowMs() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    // Each sleep's target is kept; the clock then stands there at once.
    // With `holdSleeps`, a sleep lasts until it is cut, as a shot far off would.
    bool SleepUntil(double wallMs, const std::atomic<bool>& cut) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            targets.push_back(wallMs);
            if (wallMs <= now_) return true;
        }
        while (holdSleeps.load()) {
            if (cut.load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (wallMs > now_) now_ = wallMs + oversleepMs.load();
        return true;
    }
    void Advance(double ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += ms;
    }
    std::vector<double> Targets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets;
    }
    std::atomic<bool> holdSleeps{false};
    // How far past its target a sleep wakes, as after the process was
    // stopped or the clock stepped forward during it.
    std::atomic<double> oversleepMs{0};

private:
    std::mutex mutex_;
    double now_;
    std::vector<double> targets;
};

// Saves "picture N" into `hostDir` on each release, as the host does.
class CountingCamera final : public common::RemoteCamera {
public:
    CountingCamera(std::string hostDir, FakeWall& wall) : hostDir_(std::move(hostDir)), wall_(wall) {}

    RemoteResult Ping() override { return ping; }
    RemoteResult ReleaseShutter(int32_t, char* buffer, int32_t length) override {
        int n = ++releases;
        releasedAt.push_back(wall_.NowMs());
        wall_.Advance(releaseTakesMs);
        if (release != REMOTE_OK) return release;
        std::string path;
        if (!cardOnly) {
            path = hostDir_ + "/IMG_" + std::to_string(n) + ".JPG";
            std::ofstream(path, std::ios::binary) << "picture " << n;
        }
        if (static_cast<int32_t>(path.size()) >= length) return REMOTE_FAILED;
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = '\0';
        return REMOTE_OK;
    }
    RemoteResult SetShutterAperture(int32_t shutter, int32_t aperture) override {
        settings.push_back("shutter " + std::to_string(shutter) + " aperture " + std::to_string(aperture));
        return REMOTE_OK;
    }
    RemoteResult SetComment(const char* comment) override {
        settings.push_back(std::string("comment ") + comment);
        return REMOTE_OK;
    }
    RemoteResult SetOutputPath(const char* path) override {
        settings.push_back(std::string("output ") + path);
        return REMOTE_OK;
    }
    RemoteResult GetOutputPath(char*, int32_t) override { return REMOTE_FAILED; }
    RemoteResult SetZoomPosition(int32_t) override { return REMOTE_FAILED; }

    std::atomic<int> releases{0};
    std::vector<double> releasedAt;
    std::vector<std::string> settings;
    RemoteResult ping = REMOTE_OK;
    RemoteResult release = REMOTE_OK;
    bool cardOnly = false;
    double releaseTakesMs = 0;

private:
    std::string hostDir_;
    FakeWall& wall_;
};

struct Published {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

class PublishedList {
public:
    bool Add(const std::string& topic, const std::string& payload, int qos, bool retain) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all_.push_back({topic, payload, qos, retain});
        }
        changed_.notify_all();
        return true;
    }
    std::vector<Published> On(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Published> found;
        for (const Published& p : all_)
            if (p.topic == topic) found.push_back(p);
        return found;
    }
    // Waits (bounded) until `count` messages were published on `topic`.
    std::vector<Published> WaitFor(const std::string& topic, std::size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t n = 0;
            for (const Published& p : all_) n += p.topic == topic;
            return n >= count;
        });
        lock.unlock();
        return On(topic);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Published> all_;
};

}  // namespace quenby::rig::testing
