// The event stream's fan-out: each subscriber (an open GET /api/events) has
// a queue of its own, so that a slow reader holds up nobody but itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quenby::web {

class EventHub {
public:
    // A subscriber whose queue holds this many events has stopped reading:
    // it is dropped rather than kept growing.
    static constexpr std::size_t kMaxQueued = 256;

    struct Subscriber {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> queue;  // whole SSE messages
        bool closed = false;
    };

    explicit EventHub(std::size_t maxSubscribers) : maxSubscribers_(maxSubscribers) {}

    // Null when the server already streams to its maximum.
    std::shared_ptr<Subscriber> Subscribe();
    void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    // `type` is the SSE event name; `json` one line of JSON.
    void Publish(const std::string& type, const std::string& json);
    // Ends every stream (the server stops).
    void CloseAll();
    std::size_t Count();

    // The next message for `subscriber`, waiting at most `waitMs`; empty on
    // time-out (a keep-alive is due), and `*closed` set when it is to end.
    static std::string Next(Subscriber& subscriber, int waitMs, bool* closed);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    std::size_t maxSubscribers_;
    bool closing_ = false;
};

}  // namespace quenby::web
