// The one thread that makes every library call, one after another, in the
// order they were asked for, however many clients ask at once. HTTP
// handlers only hand it work; its answer goes back to them when it is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quenby::web {

class Worker {
public:
    enum class Offered { Taken, Full, Stopping };

    // At most `maxWaiting` jobs wait behind the one under way; more are
    // turned away rather than left to pile up.
    explicit Worker(std::size_t maxWaiting);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `job`. Should the worker stop before it starts, `refuse` is
    // called instead (on the stopping thread), so that whoever waits is
    // told and no call is made whose answer nobody would get.
    Offered Offer(std::function<void()> job, std::function<void()> refuse);

    // Queues `job`; false when the queue is full or the worker stops. A
    // job not started by the stop is dropped.
    bool Submit(std::function<void()> job);

    // Runs `call` on the worker and waits for its value; false when it was
    // turned away or dropped by a stop.
    template <typename Call>
    bool Run(Call call, decltype(call())* value) {
        using Value = decltype(call());
        auto promise = std::make_shared<std::promise<std::optional<Value>>>();
        auto answer = promise->get_future();
        auto shared = std::make_shared<Call>(std::move(call));
        Offered offered = Offer([promise, shared] { promise->set_value((*shared)()); },
                                [promise] { promise->set_value(std::nullopt); });
        if (offered != Offered::Taken) return false;
        std::optional<Value> got = answer.get();
        if (!got) return false;
        *value = std::move(*got);
        return true;
    }

    // Refuses the jobs not started, lets the one under way finish, and
    // ends the thread.
    void Stop();

private:
    struct Job {
        std::function<void()> run, refuse;
    };
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::size_t maxWaiting_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quenby::web
