// What the rig's parties say to each other on the broker: the topics, and
// each message as a struct with its JSON (rig/README.md has the shapes).
// Decoding is strict about what it uses (types, ids, names, sizes) and
// ignores fields it does not know, so that a newer controller can still
// fire an older node.
#pragma once

#include "common/operations.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenby::rig {

inline constexpr const char* kCommandTopic = "quenby/command";
inline constexpr const char* kStatusFilter = "quenby/node/+/status";
inline constexpr const char* kResultFilter = "quenby/node/+/result";
// Larger payloads are refused unread: nothing the rig says comes near it.
inline constexpr std::size_t kMaxPayload = 64 * 1024;

std::string StatusTopic(const std::string& node);
std::string ResultTopic(const std::string& node);
// The node a status or result topic is about, and which of the two
// ("status", "result"); false for any other topic.
bool TopicNode(const std::string& topic, std::string* node, std::string* kind);

// A node's name: 1 to 32 of [A-Za-z0-9_-], so that it is safe in a topic,
// a file name and a URL alike.
bool ValidNodeName(const std::string& name);

// A command's id: 1 to 64 of [A-Za-z0-9_-], safe as a file name and in a URL.
bool ValidCommandId(const std::string& id);
// A fresh id: `kind` ('S' shot, 'C' settings), the UTC time, and random hex.
std::string NewCommandId(char kind, std::int64_t nowMs);

// Nodes a command is meant for: none listed means every node.
using NodeList = std::optional<std::vector<std::string>>;
bool Meant(const NodeList& nodes, const std::string& node);

struct FireCommand {
    std::string id;
    std::optional<std::int64_t> atMs;  // fire at this wall-clock time; none: on receipt
    std::int64_t toleranceMs = 50;     // later than atMs + this: refused as late
    NodeList nodes;
    std::int64_t sentMs = 0;
};

struct SetCommand {
    std::string id;
    common::SettingsRequest settings;
    NodeList nodes;
    std::int64_t sentMs = 0;
};

struct Command {
    enum class Type { Fire, Set } type = Type::Fire;
    FireCommand fire;  // for Fire
    SetCommand set;    // for Set
};

std::string Encode(const FireCommand& command);
std::string Encode(const SetCommand& command);
// False with `error` in words for anything not a well-formed command.
bool DecodeCommand(const std::string& payload, Command* command, std::string* error);

// The keepalives a node may be given, in seconds.
inline constexpr int kMinKeepaliveS = 5;
inline constexpr int kMaxKeepaliveS = 3600;

struct NodeStatus {
    std::string node;
    bool online = false;
    std::string host;  // "running", "no camera", "busy", "not running"
    int result = 0;
    std::string code;
    std::optional<std::uint64_t> freeBytes;
    std::optional<double> clockOffsetMs;
    std::string picturesUrl;  // "http://ADDRESS:PORT" or https
    std::string lastShot;
    std::int64_t timeMs = 0;
    std::string version;
    // The node's keepalive: it says its status again at least every half
    // of it, so that one silent for longer is known gone (or hung) without
    // waiting for the broker's keepalive sweep. None from an older node.
    std::optional<int> keepaliveS;
};

// How long a node that gave its keepalive may be silent before it is
// shown offline: 1.5 keepalives, less a fifth of a second that the
// controller's own wake-up and the delivery may take, so that it is named
// within 1.5 keepalives of its last word.
std::int64_t SilenceLimitMs(int keepaliveS);
// A node says its status again once this passed since it last said it.
std::int64_t HalfKeepaliveMs(int keepaliveS);
// The longest a live node leaves between two statuses: half the keepalive,
// and the node's look for it (kBeatLookMs).
inline constexpr std::int64_t kBeatLookMs = 100;
std::int64_t BeatIntervalMs(int keepaliveS);

std::string Encode(const NodeStatus& status);
// The will a node leaves with the broker: {"node": NAME, "online": false}.
std::string OfflineStatus(const std::string& node);
bool DecodeStatus(const std::string& payload, NodeStatus* status, std::string* error);

// How a fire command ended on a node.
enum class FireOutcome { Saved, Failed, CardOnly, Late };
const char* ToString(FireOutcome outcome);

struct FireResult {
    std::string id;
    std::string node;
    FireOutcome outcome = FireOutcome::Failed;
    int result = 0;
    std::string code;
    std::string message;          // in words when not saved
    std::optional<double> releasedMs;  // when the release was sent; none when not fired
    std::string path;             // the node's file
    std::uint64_t size = 0;
    std::string sha256;           // lowercase hex
    std::string url;              // "/shots/ID.jpg" on the node's picture server
    bool clockSuspect = false;    // the node's clock is further off than the tolerance
};

struct SetResult {
    std::string id;
    std::string node;
    std::vector<std::string> applied;
    std::string failed;  // empty when every setting was applied
    int result = 0;
    std::string code;
    std::string message;
};

struct Result {
    enum class Type { Fire, Set } type = Type::Fire;
    FireResult fire;
    SetResult set;
};

std::string Encode(const FireResult& result);
std::string Encode(const SetResult& result);
bool DecodeResult(const std::string& payload, Result* result, std::string* error);

}  // namespace quenby::rig
