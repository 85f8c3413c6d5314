// The one thread that makes every library call, one after another, in the
// order they were asked for, however many clients ask at once. HTTP threads
// only hand it work and wait for the answer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace quenby::web {

class Worker {
public:
    // At most `maxWaiting` jobs wait behind the one under way; more are
    // turned away (Submit returns false) rather than left to pile up.
    explicit Worker(std::size_t maxWaiting);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `job`; false when the queue is full or the worker stops.
    bool Submit(std::function<void()> job);

    // Runs `call` on the worker and waits for its value; empty when it was
    // turned away.
    template <typename Call>
    bool Run(Call call, decltype(call())* value) {
        auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
        auto answer = task->get_future();
        if (!Submit([task] { (*task)(); })) return false;
        *value = answer.get();
        return true;
    }

    void Stop();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t maxWaiting_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quenby::web
