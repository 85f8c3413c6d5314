/*
 * Runs queued jobs one by one on a single thread, which sleeps on a condition variable until Offer
 * adds a job or Stop empties the queue and ends the loop.
 */
#include "web/worker.h"

namespace quenby::web {

// thread_ is the last member declared, so Loop starts with the mutex, queue and flag already
// built.
Worker::Worker(std::size_t maxWaiting) : maxWaiting_(maxWaiting), thread_([this] { Loop(); }) {}

Worker::~Worker() { Stop(); }

Worker::Offered Worker::Offer(std::function<void()> job, std::function<void()> refuse) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return Offered::Stopping;
        if (jobs_.size() >= maxWaiting_) return Offered::Full;
        jobs_.push_back(Job{std::move(job), std::move(refuse)});
    }
    wake_.notify_one();
    return Offered::Taken;
}

bool Worker::Submit(std::function<void()> job) { return Offer(std::move(job), nullptr) == Offered::Taken; }

void Worker::Stop() {
    std::deque<Job> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Taken out under the lock but refused outside it, so a refusal may call Offer without
        // deadlock.
        refused.swap(jobs_);
    }
    wake_.notify_all();
    for (Job& job : refused) {
        if (job.refuse) job.refuse();
    }
    // A job that calls Stop cannot join its own thread.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Worker::Loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.run();
    }
}

}  // namespace quenby::web
