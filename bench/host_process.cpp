/*
 * Gives a host process a fresh temporary runtime directory, starts it through the test support's
 * child process and blocks until it prints its ready line or 30 seconds pass. The environment is
 * changed before the start so that the child inherits it. The destructor stops the host before it
 * deletes the directory the host works in.
 */
#include "bench/host_process.h"

#include "tests/support/backend_probe.h"
#include "tests/support/environment.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace quenby::bench {

namespace fs = std::filesystem;

HostProcess::HostProcess(const std::vector<std::string>& args) {
    std::random_device random;
    fs::path runtime;
    std::error_code ec;
    // create_directory returns false for a name already taken, so a collision draws another number
    // instead of sharing a directory.
    do {
        runtime = fs::temp_directory_path() / ("quenby-bench-" + std::to_string(random()));
    } while (!fs::create_directory(runtime, ec));
    fs::permissions(runtime, fs::perms::owner_all, ec);
    runtime_ = runtime.string();
    pictureDir_ = (runtime / "pictures").string();
    fs::create_directory(pictureDir_, ec);
    testing::SetEnv("XDG_RUNTIME_DIR", runtime_.c_str());
    nsDir_ = testing::NamespaceDir().string();

    std::vector<std::string> all = {"--output-dir", pictureDir_};
    all.insert(all.end(), args.begin(), args.end());
    testing::ProgramOptions options;
    options.interruptible = true;
    const std::string program = testing::BuiltProgram(QUENBY_HOST_PATH, QUENBY_HOST_NAME);
    running_ = host_.Start(program, all, options) && host_.WaitForLine("ready", 30000);
    if (!running_) std::fprintf(stderr, "%s", host_.Errors().c_str());
}

HostProcess::~HostProcess() {
    // The host is killed when the interrupt can't be sent or ten seconds pass without its end.
    if (!host_.Interrupt() || host_.Wait(10000) == testing::ChildProcess::kStillRunning) host_.Kill();
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
}

int DirectoryEntries(const std::string& dir) {
    std::error_code ec;
    auto it = fs::directory_iterator(dir, ec);
    if (ec) return -1;
    int n = 0;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

}  // namespace quenby::bench
