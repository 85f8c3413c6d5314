// A quenby-host of its own in another process, in a namespace of its own.
#pragma once

#include "tests/support/child_process.h"

#include <string>
#include <vector>

namespace quenby::bench {

// Starts quenby-host with `args` in a fresh namespace (XDG_RUNTIME_DIR is
// set for this process too) and waits for its ready line; stops it with
// Ctrl+C and removes the namespace when destroyed.
class HostProcess {
public:
    explicit HostProcess(const std::vector<std::string>& args = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    bool running() const { return running_; }
    const std::string& namespaceDir() const { return nsDir_; }
    // What XDG_RUNTIME_DIR names for this host's namespace.
    const std::string& runtimeDir() const { return runtime_; }
    const std::string& pictureDir() const { return pictureDir_; }

private:
    testing::ChildProcess host_;
    bool running_ = false;
    std::string runtime_;
    std::string nsDir_;
    std::string pictureDir_;
};

// How many entries `dir` holds; -1 when there is no such directory, as on
// Windows, which keeps the objects in the session.
int DirectoryEntries(const std::string& dir);

}  // namespace quenby::bench
