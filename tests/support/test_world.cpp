#include "test_world.h"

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

IsolatedNamespace::IsolatedNamespace() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        saved_ = old;
        hadSaved_ = true;
    }
#if defined(_WIN32)
    _putenv_s("XDG_RUNTIME_DIR", runtime_.str().c_str());
#else
    setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
#endif
}

IsolatedNamespace::~IsolatedNamespace() {
#if defined(_WIN32)
    _putenv_s("XDG_RUNTIME_DIR", hadSaved_ ? saved_.c_str() : "");
#else
    if (hadSaved_) {
        setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
#endif
}

fs::path IsolatedNamespace::Dir() const { return runtime_.path() / "quenby-ipc"; }

std::vector<std::string> IsolatedNamespace::Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Dir(), ec)) names.push_back(entry.path().filename().string());
    return names;
}

void HostTest::SetUp() {
    host_ = std::make_unique<host::HostSimulator>(pictures_.str());
    std::string error;
    ASSERT_TRUE(host_->Start(&error)) << error;
}

void HostTest::TearDown() {
    if (host_) host_->Stop();
    host_.reset();
    EXPECT_TRUE(world_.Entries().empty()) << "the namespace still holds objects after the host stopped";
}

std::vector<int> Commands(const host::HostSimulator& host) {
    std::vector<int> codes;
    for (const auto& received : host.Received()) codes.push_back(received.command);
    return codes;
}

}  // namespace quenby::testing
