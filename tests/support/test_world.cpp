/*
 * Sets up and takes down what a test runs in: scratch directories, a namespace directory named by
 * XDG_RUNTIME_DIR, a window served on its own thread, and a running host. Each is undone by its
 * destructor or by TearDown. ServedWindow's two threads share window_, handle_ and started_ under
 * mutex_.
 */
#include "tests/support/test_world.h"

#include <cstdlib>
#include <random>

namespace quenby::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / ("quenby-test-" + std::to_string(random()));
        std::error_code ec;
        // False when the name is already taken; the loop then draws another number, so a directory
        // is never shared.
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, ec);
            path_ = fs::canonical(candidate);
            return;
        }
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// On Windows the objects are the session's own, so tests that use them run
// one at a time; the variable then changes nothing.
IsolatedNamespace::IsolatedNamespace() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        saved_ = old;
        // Tells a variable that was set but empty from one that was not set, which the destructor
        // must remove.
        hadSaved_ = true;
    }
    SetEnv("XDG_RUNTIME_DIR", runtime_.str().c_str());
}

IsolatedNamespace::~IsolatedNamespace() {
    if (hadSaved_) {
        SetEnv("XDG_RUNTIME_DIR", saved_.c_str());
    } else {
        UnsetEnv("XDG_RUNTIME_DIR");
    }
}

fs::path IsolatedNamespace::Dir() const { return NamespaceDir(); }

std::vector<std::string> IsolatedNamespace::Entries() const { return NamespaceEntries(Dir()); }

ServedWindow::ServedWindow(platform::ReceiverWindow::Handler handler) {
    thread_ = std::thread([this, handler] {
        platform::ReceiverWindow window(handler);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (window.valid()) {
                window_ = &window;
                handle_ = window.handle();
            }
            // Set even when the window is not valid, or the constructor would wait forever;
            // handle_ then stays 0.
            started_ = true;
        }
        ready_.notify_all();
        if (window.valid()) window.Serve();
        // The lock is released before the window is destroyed, as it was declared later. The
        // destructor therefore finds either a live window or null.
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = nullptr;
    });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
}

ServedWindow::~ServedWindow() {
    {
        // Held only for Stop: the serving thread needs this mutex to finish, so joining under it
        // would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_ != nullptr) window_->Stop();
    }
    thread_.join();
}

void HostTest::SetUp() {
    host_ = std::make_unique<host::HostSimulator>(pictures_.str());
    std::string error;
    ASSERT_TRUE(host_->Start(&error)) << error;
}

void HostTest::TearDown() {
    if (host_) host_->Stop();
    // The host must be gone before the namespace is checked for leftovers.
    host_.reset();
    EXPECT_TRUE(world_.Entries().empty()) << "the namespace still holds objects after the host stopped";
}

std::vector<int> Commands(const host::HostSimulator& host) {
    std::vector<int> codes;
    for (const auto& received : host.Received()) codes.push_back(received.command);
    return codes;
}

}  // namespace quenby::testing
