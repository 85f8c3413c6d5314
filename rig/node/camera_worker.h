// The one thread that makes the node's library calls, one after another
// in the order they came: a second shot waits for the first, and a ping
// never lands in the middle of a shot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quenby::rig::node {

class CameraWorker {
public:
    CameraWorker();
    ~CameraWorker();  // Finish
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    // Queues `job`; false once Finish began.
    bool Submit(std::function<void()> job);
    // Runs `job` only when nothing is under way or waiting, and returns
    // once it has run and the worker is idle again, so that the next call
    // finds it idle; false, without running it, when the worker is busy.
    bool RunIfIdle(std::function<void()> job);
    // Runs every job queued, then ends the thread.
    void Finish();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ran_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t queued_ = 0;    // jobs ever queued
    std::uint64_t finished_ = 0;  // jobs ever run: the first of them, as they run in turn
    bool running_ = false;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace quenby::rig::node
