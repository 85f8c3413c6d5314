/*
 * Runs jobs one at a time on a single thread, fed through a deque under one mutex. Submit leaves a
 * job and returns, RunIfIdle waits for its own job to end, and Finish lets the queue drain before
 * it joins the thread.
 */
#include "rig/node/camera_worker.h"

namespace quenby::rig::node {

// thread_ is declared last, so the mutex, conditions and counters exist before Loop first touches
// them.
CameraWorker::CameraWorker() : thread_([this] { Loop(); }) {}

CameraWorker::~CameraWorker() { Finish(); }

bool CameraWorker::Submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) return false;
        jobs_.push_back(std::move(job));
        ++queued_;
    }
    wake_.notify_one();
    return true;
}

bool CameraWorker::RunIfIdle(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finishing_ || running_ || !jobs_.empty()) return false;
    jobs_.push_back(std::move(job));
    // With three jobs queued and run so far, mine is 4 and the wait ends once finished_ reaches 4.
    const std::uint64_t mine = ++queued_;
    wake_.notify_one();
    // Even a Finish begun meanwhile runs it first.
    ran_.wait(lock, [&] { return finished_ >= mine; });
    return true;
}

void CameraWorker::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CameraWorker::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        // Unlocked while the job runs, so that Submit need not wait for a whole shot; running_
        // stands for the job, which is no longer in jobs_.
        lock.unlock();
        job();
        lock.lock();
        running_ = false;
        ++finished_;
        ran_.notify_all();
    }
}

}  // namespace quenby::rig::node
