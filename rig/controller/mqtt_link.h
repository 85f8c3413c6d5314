// The controller's link to the broker: an MqttSession whose messages are
// queued from libmosquitto's thread for the command that waits on them.
#pragma once

#include "rig/controller/link.h"
#include "rig/mqtt_client.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace quenby::rig::controller {

class MqttLink final : public Link {
public:
    explicit MqttLink(SessionSettings settings);
    ~MqttLink() override;

    // As MqttSession::Start; also subscribes to every node's status and
    // results on each connection.
    StartOutcome Start(int timeoutMs, std::string* error);
    // Why the broker refused the login after the start, if it did.
    bool Refused(std::string* why);

    bool Publish(const std::string& topic, const std::string& payload, std::uint32_t expirySeconds) override;
    std::optional<Message> Next(std::int64_t timeoutMs) override;
    bool Connected() override;

    void Stop();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> queue_;
    bool refused_ = false;
    std::string refusal_;
    std::unique_ptr<MqttSession> session_;
};

}  // namespace quenby::rig::controller
