// A quenby-host of its own in another process, in a namespace of its own.
#pragma once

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
    bool running() const { return pid_ > 0; }
    const std::string& namespaceDir() const { return nsDir_; }
    const std::string& pictureDir() const { return pictureDir_; }

private:
    int pid_ = -1;
    std::string runtime_;
    std::string nsDir_;
    std::string pictureDir_;
    void* process_ = nullptr;  // Windows: the host's process handle
};

// How many entries `dir` holds; -1 where the platform has no such namespace.
int DirectoryEntries(const std::string& dir);

}  // namespace quenby::bench
