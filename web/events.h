// Server-Sent Events: one hub, many subscribers. Each subscriber (a client
// of /api/events) has a queue of its own and is woken when it grows, so
// that a slow reader holds up nobody but itself and an idle one costs no
// thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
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
        std::deque<std::shared_ptr<const std::string>> queue;  // whole SSE messages
        bool closed = false;
        // Called, from any thread, whenever the queue grows or the
        // subscriber is closed.
        std::function<void()> wake;
    };

    explicit EventHub(std::size_t maxSubscribers) : maxSubscribers_(maxSubscribers) {}

    // Null when the server already streams to its maximum, or stops.
    std::shared_ptr<Subscriber> Subscribe();
    // Whom to wake from now on; woken at once, for what came before.
    static void Wake(Subscriber& subscriber, std::function<void()> wake);
    void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    // `type` is the SSE event name; `json` one line of JSON.
    void Publish(const std::string& type, const std::string& json);
    // Ends every stream (the server stops).
    void CloseAll();
    std::size_t Count();

    // Everything queued for `subscriber`, in one piece; `*closed` set when
    // its stream is to end.
    static std::string Take(Subscriber& subscriber, bool* closed);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    std::size_t maxSubscribers_;
    bool closing_ = false;
};

}  // namespace quenby::web
