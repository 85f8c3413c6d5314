/*
 * Fans published events out to waiting streams. Publish formats an event once and copies it into
 * the queue of each subscriber still open and not full; Next drains one subscriber's queue. The
 * hub's mutex guards the list and closing_, a subscriber's own mutex its queue and closed flag;
 * where both are held, the hub's is taken first.
 */
#include "web/events.h"

#include <algorithm>
#include <chrono>

namespace quenby::web {

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe() {
    std::lock_guard<std::mutex> lock(mutex_);
    // CloseAll leaves closing_ set, so nobody can join after it. A dropped subscriber still counts
    // towards the maximum until Unsubscribe removes it.
    if (closing_ || subscribers_.size() >= maxSubscribers_) return nullptr;
    auto subscriber = std::make_shared<Subscriber>();
    subscribers_.push_back(subscriber);
    return subscriber;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
}

void EventHub::Publish(const std::string& type, const std::string& json) {
    std::string message = "event: " + type + "\ndata: " + json + "\n\n";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& subscriber : subscribers_) {
        {
            std::lock_guard<std::mutex> inner(subscriber->mutex);
            if (subscriber->queue.size() >= kMaxQueued) {
                // The new event is lost, and the queued ones with it, since Next looks at closed
                // before the queue.
                subscriber->closed = true;
            } else {
                subscriber->queue.push_back(message);
            }
        }
        subscriber->ready.notify_all();
    }
}

void EventHub::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (auto& subscriber : subscribers_) {
        {
            std::lock_guard<std::mutex> inner(subscriber->mutex);
            subscriber->closed = true;
        }
        subscriber->ready.notify_all();
    }
}

std::size_t EventHub::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribers_.size();
}

std::string EventHub::Next(Subscriber& subscriber, int waitMs, bool* closed) {
    std::unique_lock<std::mutex> lock(subscriber.mutex);
    // The predicate is tested before any waiting, so an event queued before this call is returned
    // at once.
    subscriber.ready.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [&] { return subscriber.closed || !subscriber.queue.empty(); });
    *closed = subscriber.closed;
    if (subscriber.closed || subscriber.queue.empty()) return "";
    std::string message;
    // Everything queued goes out in one write.
    while (!subscriber.queue.empty()) {
        message += subscriber.queue.front();
        subscriber.queue.pop_front();
    }
    return message;
}

}  // namespace quenby::web
