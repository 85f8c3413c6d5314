/*
 * Fans each published event out to the subscribers' own queues and hands a stream its queue when
 * it asks. Publish and CloseAll take the hub's mutex first and a subscriber's second. Wake and
 * Take need only the subscriber's, so a stream can drain without holding up the hub.
 */
#include "web/events.h"

#include <algorithm>

namespace quenby::web {

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || subscribers_.size() >= maxSubscribers_) return nullptr;
    auto subscriber = std::make_shared<Subscriber>();
    subscribers_.push_back(subscriber);
    return subscriber;
}

void EventHub::Wake(Subscriber& subscriber, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(subscriber.mutex);
    subscriber.wake = std::move(wake);
    // The callback runs with the subscriber's mutex held, here and in Publish and CloseAll, so it
    // must not call Take itself: the mutex is not recursive.
    subscriber.wake();
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
}

void EventHub::Publish(const std::string& type, const std::string& json) {
    auto message = std::make_shared<const std::string>("event: " + type + "\ndata: " + json + "\n\n");
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& subscriber : subscribers_) {
        {
            std::lock_guard<std::mutex> inner(subscriber->mutex);
            if (subscriber->closed) continue;
            if (subscriber->queue.size() >= kMaxQueued) {
                subscriber->closed = true;
            } else {
                subscriber->queue.push_back(message);
            }
            if (subscriber->wake) subscriber->wake();
        }
    }
}

void EventHub::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock that Subscribe checks it under, so nobody can join after the loop and
    // miss being closed.
    closing_ = true;
    for (auto& subscriber : subscribers_) {
        {
            std::lock_guard<std::mutex> inner(subscriber->mutex);
            subscriber->closed = true;
            if (subscriber->wake) subscriber->wake();
        }
    }
}

std::size_t EventHub::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribers_.size();
}

std::string EventHub::Take(Subscriber& subscriber, bool* closed) {
    std::lock_guard<std::mutex> lock(subscriber.mutex);
    *closed = subscriber.closed;
    std::string message;
    // A closed stream ends without its queue: even the 256 messages that filled it are dropped.
    if (subscriber.closed) return message;
    // Everything queued goes out in one write.
    for (const auto& next : subscriber.queue) message += *next;
    subscriber.queue.clear();
    return message;
}

}  // namespace quenby::web
