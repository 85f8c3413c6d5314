/*
 * Joins a session that calls back on its own network thread to a command that waits on another.
 * The message callback appends to a queue under the mutex and signals; Next takes from the front,
 * so messages come out in the order they arrived. A refused login is kept under the same mutex
 * until Refused asks for it.
 */
#include "rig/controller/mqtt_link.h"

#include "rig/protocol.h"

#include <chrono>
#include <utility>

namespace quenby::rig::controller {

MqttLink::MqttLink(SessionSettings settings) {
    session_ = std::make_unique<MqttSession>(
        std::move(settings),
        [this](const Message& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(message);
            arrived_.notify_all();
        },
        [this] {
            // Again on every connection: a broker that lost its state
            // (persistence off) must still send statuses and results.
            session_->Subscribe(kStatusFilter, 1);
            session_->Subscribe(kResultFilter, 1);
        },
        [this](const std::string& why) {
            std::lock_guard<std::mutex> lock(mutex_);
            refused_ = true;
            refusal_ = why;
            arrived_.notify_all();
        });
}

MqttLink::~MqttLink() {
    // The callbacks hold `this`, so the session is stopped before any member goes. It is also the
    // last member declared and therefore the first destroyed.
    Stop();
}

StartOutcome MqttLink::Start(int timeoutMs, std::string* error) {
    return session_->Start(timeoutMs, error);
}

bool MqttLink::Refused(std::string* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refused_) *why = refusal_;
    return refused_;
}

bool MqttLink::Publish(const std::string& topic, const std::string& payload, std::uint32_t expirySeconds) {
    return session_->Publish(topic, payload, 1, false, expirySeconds);
}

std::optional<Message> MqttLink::Next(std::int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting, so a timeout of 0 just takes what is already queued.
    arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Message message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

bool MqttLink::Connected() { return session_ && session_->Connected(); }

void MqttLink::Stop() {
    if (session_) session_->Stop();
}

}  // namespace quenby::rig::controller
