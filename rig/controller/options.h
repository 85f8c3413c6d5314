// quenby-rig's command line: `--credentials FILE COMMAND [options]`, each
// command with its own options. `init` is not read here: it has its own
// line (rig/init.h) and needs no credentials.
#pragma once

#include "common/operations.h"
#include "rig/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quenby::rig::controller {

enum class Verb { Nodes, Set, Shoot, Lapse, Serve };

struct RigOptions {
    std::string credentials;
    Verb verb = Verb::Nodes;
    bool json = false;
    NodeList nodes;                 // --nodes; none: the nodes online
    std::int64_t deadlineMs = 10000;

    common::SettingsRequest settings;  // set

    bool now = false;               // shoot: fire on receipt
    std::int64_t atPlusMs = 200;    // shoot: fire this long after sending
    std::int64_t toleranceMs = 50;
    std::string gatherDir;          // shoot, lapse: fetch the pictures here when set

    std::int64_t everyMs = 0;       // lapse
    std::int64_t frames = 0;
    std::int64_t leadMs = 200;      // lapse: each command is sent this long before its time

    std::string listenAddress = "127.0.0.1";  // serve: the page's listener
    int listenPort = 8090;
    std::string tokenFile;          // serve
};

struct ParsedLine {
    enum What { Run, Init, Help, Version, Bad } what = Run;
    RigOptions options;
    std::vector<std::string> initArgs;  // for Init: what follows "init"
    std::string error;                  // for Bad: the first mistake
};

ParsedLine ParseRigLine(const std::vector<std::string>& args);

// The text --help prints.
std::string RigUsage();

}  // namespace quenby::rig::controller
