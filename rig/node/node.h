// quenby-node's work, apart from the broker and the HTTP side: the
// commands meant for it done once per id, each shot at its time on the
// one camera worker and filed, its result and the node's status
// published through a seam, so that tests drive it with a fake camera, a
// fake clock and a list of what was published.
#pragma once

#include "base/clock.h"
#include "common/operations.h"
#include "common/remote_camera.h"
#include "rig/node/camera_worker.h"
#include "rig/node/shot_journal.h"
#include "rig/node/wall_clock.h"
#include "rig/protocol.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quenby::rig::node {

struct NodeSettings {
    std::string name;
    std::string picturesDir;
    std::string picturesUrl;       // "http://ADDRESS:PORT", for the status
    double clockToleranceMs = 5;   // a clock further off flags the node's pictures
    std::string version;
    std::int32_t releaseTimeoutSeconds = common::kReleaseTimeoutSeconds;
    int keepaliveS = 10;           // said in the status, which Beat repeats every half of it
};

// Where the node's messages go (the broker's session in the program);
// false when one could not even be queued.
using Publisher = std::function<bool(const std::string& topic, const std::string& payload, int qos, bool retain)>;

// Whether a fire command with a time has come too late to fire, `nowMs`
// being the node's wall clock.
bool Late(const FireCommand& command, double nowMs);

// Whether a new status says something the last one published did not
// (its time aside, and small moves of the free space or the clock offset).
bool StatusChanged(const NodeStatus& before, const NodeStatus& now);

class Node {
public:
    Node(NodeSettings settings, common::RemoteCamera& camera, ShotJournal& journal, WallClock& wall,
         base::Clock& clock, Publisher publish);
    ~Node();  // Stop
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // A message from the command topic. A fire or set meant for this node
    // whose id is new is recorded, then done on the camera worker and
    // answered on the node's result topic; one seen before, one meant for
    // others and anything unreadable are dropped without a word.
    void OnCommand(const std::string& payload);

    // A connection to the broker was taken: the retained status again.
    void OnConnected();

    // A look at the host (a ping on the camera worker, unless it is busy
    // with a command), the free space and, when given, the clock's offset;
    // the status is published when it changed. Returns once the look is
    // taken in.
    void Look(std::optional<double> clockOffsetMs);

    // Says the status again when half the keepalive passed since it was
    // last said, so that the controller can tell a silent node from a
    // quiet one. Call it every kBeatLookMs from a thread that waits on
    // nothing else: a host that hangs a ping must not make the node look
    // gone.
    void Beat();

    // Stops taking commands; what was taken is finished and answered (a
    // shot due now released), but a shot still waiting for a later time
    // is not fired (answered failed); then the offline status is
    // published, retained.
    void Stop();

    NodeStatus Status() const;
    // Where shot `id` was filed, from the node's own list; none for any
    // other id.
    std::optional<std::string> FiledPath(const std::string& id) const;

private:
    void Fire(const FireCommand& command);
    void Release(const FireCommand& command);  // on the worker
    void Set(const SetCommand& command);
    void Answer(const FireResult& result);
    void Answer(const SetResult& result);
    // Publishes the status when `force` or when it changed; under statusMutex_.
    void PublishStatus(bool force, int qos = 1);

    NodeSettings settings_;
    common::RemoteCamera& camera_;
    ShotJournal& journal_;
    WallClock& wall_;
    base::Clock& clock_;
    Publisher publish_;

    std::atomic<bool> stopping_{false};
    mutable std::mutex statusMutex_;
    NodeStatus status_;
    NodeStatus published_;
    bool everPublished_ = false;
    std::int64_t publishedAtMs_ = 0;  // monotonic
    bool stopped_ = false;
    std::optional<double> clockOffsetMs_;

    CameraWorker worker_;  // last: it goes first, so no job outlives what it uses
};

}  // namespace quenby::rig::node
