// quenby-node's command line and its run, apart from main: the broker's
// session, the picture server and the node's work put together.
#pragma once

#include "common/option_walk.h"
#include "common/remote_camera.h"
#include "common/stop_signal.h"

#include <string>
#include <vector>

namespace quenby::rig::node {

inline constexpr int kExitUsage = 64;         // a bad command line or credentials file
inline constexpr int kExitCannotServe = 69;   // cannot listen, or cannot use the pictures folder
inline constexpr int kExitRefused = 77;       // EX_NOPERM: the broker refused the credentials

struct NodeOptions : common::Walked {
    std::string credentialsFile;
    std::string picturesDir = ".";
    std::string listenAddress = "0.0.0.0";
    int listenPort = 8470;
    std::string advertise;  // the host put into pictures_url; empty: found
    int keepAliveSeconds = 10;
    double clockToleranceMs = 5;
};

NodeOptions ParseNodeOptions(const std::vector<std::string>& args);
std::string NodeUsage();

// "http://HOST:PORT" ("https://" when `https`) for the status: `advertise` when given, else
// loopback for a loopback listener, the listener's own address when it
// is one, else the first of `interfaces`.
std::string PicturesUrl(bool https, const std::string& advertise, const std::string& listenAddress, int port,
                        const std::vector<std::string>& interfaces);

// Runs the node until a stop, or until the broker refuses its login; the
// exit status. Lines for a person go to standard output (ready, stopped)
// and standard error (why not).
int RunNode(const NodeOptions& options, common::RemoteCamera& camera, common::StopSignal& stop,
            const std::string& version);

}  // namespace quenby::rig::node
