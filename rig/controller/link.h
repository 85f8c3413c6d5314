// What the controller's commands need of the broker and of time, behind a
// seam, so that a command's waiting is checked without either: messages
// come in a queue the session fills from its network thread.
#pragma once

#include "rig/mqtt_client.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quenby::rig::controller {

class Link {
public:
    virtual ~Link() = default;
    // QoS 1 and MQTT 5's message expiry when `expirySeconds` > 0; false
    // when it could not be queued.
    virtual bool Publish(const std::string& topic, const std::string& payload, std::uint32_t expirySeconds) = 0;
    // The next message that came, waiting up to `timeoutMs`; none when
    // none came in that time.
    virtual std::optional<Message> Next(std::int64_t timeoutMs) = 0;
    // Whether this party's connection to the broker is up now.
    virtual bool Connected() { return true; }
};

class Time {
public:
    virtual ~Time() = default;
    // For deadlines: a clock that setting the wall clock does not move.
    virtual std::int64_t MonotonicMs() = 0;
    // Milliseconds since 1970, as the nodes' clocks read (fire-at-T is on it).
    virtual std::int64_t WallMs() = 0;
    // Waits until MonotonicMs() reaches `ms`.
    virtual void SleepUntil(std::int64_t ms) = 0;
};

class SystemTime final : public Time {
public:
    std::int64_t MonotonicMs() override;
    std::int64_t WallMs() override;
    void SleepUntil(std::int64_t ms) override;
};

}  // namespace quenby::rig::controller
