// Gives each test a world of its own: a fresh private namespace (through
// XDG_RUNTIME_DIR) and a scratch directory, removed again afterwards.
#pragma once

#include "host/host_simulator.h"
#include "tests/support/backend_probe.h"
#include "tests/support/environment.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenby::testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

class IsolatedNamespace {
public:
    IsolatedNamespace();
    ~IsolatedNamespace();
    // Names of what the namespace holds now (empty when nothing).
    std::vector<std::string> Entries() const;
    std::filesystem::path Dir() const;

private:
    ScratchDir runtime_;
    std::string saved_;
    bool hadSaved_ = false;
};

// A receiving window served on a thread of its own, which also creates it
// (a Windows window answers only on the thread that made it).
class ServedWindow {
public:
    explicit ServedWindow(platform::ReceiverWindow::Handler handler);
    ~ServedWindow();
    ServedWindow(const ServedWindow&) = delete;
    ServedWindow& operator=(const ServedWindow&) = delete;
    bool valid() const { return handle_ != 0; }
    platform::WindowHandle handle() const { return handle_; }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    platform::ReceiverWindow* window_ = nullptr;
    platform::WindowHandle handle_ = 0;
    std::thread thread_;
};

// A test with its own namespace and a running host simulator.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    IsolatedNamespace world_;
    ScratchDir pictures_;
    std::unique_ptr<host::HostSimulator> host_;
};

// Commands the host received, as their codes.
std::vector<int> Commands(const host::HostSimulator& host);

}  // namespace quenby::testing
