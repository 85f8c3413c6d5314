// quenby-host: the host simulator as a program, for trying the library and
// QuenbyTest without a camera.
#include "common/narrow_path.h"
#include "common/option_walk.h"
#include "common/program_outcome.h"
#include "common/stop_signal.h"
#include "host/host_simulator.h"
#include "host/release_log.h"
#include "lib/QuenbyLib.h"
#include "lib/host_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHostLockName = "Quenby host";

const char kUsage[] =
    "Usage: quenby-host [options]\n"
    "Stands in for the Quenby host: answers QuenbyLib and saves small JPEG pictures.\n"
    "\n"
    "  -o, --output-dir <dir>  where pictures are saved (default: the current directory)\n"
    "  -d, --save-delay <ms>   how long taking and saving a picture lasts (default: 300)\n"
    "      --no-camera         answer as a host with no camera connected\n"
    "      --busy              answer as a host whose camera is busy\n"
    "      --card-only         report pictures as stored on the camera's card only\n"
    "      --release-log <file>\n"
    "                          append a line for each release received: when it came\n"
    "                          (wall clock, ns since 1970) and its number from 1\n"
    "  -h, --help              show this text\n"
    "      --version           show the version\n"
    "\n"
    "Ctrl+C stops it. Exit status: 0 when stopped, 1 when it cannot serve, 64 for a bad command line.\n";

// What --save-delay needs, said when it is missing or not that.
const char kDelayWords[] = "a number of milliseconds (0 to 3600000)";

// Whether a host of the session can be reached now: it answers a ping, or
// a call holds the session's lock past a ping's wait. A host whose window
// lost its name names it again within a second or so, so it is asked for a
// while before it counts as out of reach.
bool AHostAnswers() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (PingCamera() != REMOTE_NOT_RUNNING) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool ParseDelay(const std::string& text, int* out) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < 0 || value > 3600 * 1000) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string outputDir = ".";
    quenby::host::ReleaseScript release;
    release.delayMs = 300;
    // Unset: the host's own answers, busy while it takes a picture.
    std::optional<std::int32_t> ping;
    std::string releaseLogPath;

    using quenby::common::Given;
    auto flag = [](const char* name, std::function<void()> set) {
        return quenby::common::Flag(name, [set](const Given&) {
            set();
            return std::string();
        });
    };
    const std::vector<quenby::common::Option> options = {
        quenby::common::Valued("--output-dir",
                               [&outputDir](const Given& given) {
                                   outputDir = given.value;
                                   return std::string();
                               })
            .Letter('o')
            .Needs("a directory"),
        quenby::common::Valued("--save-delay",
                               [&release](const Given& given) {
                                   if (ParseDelay(given.value, &release.delayMs)) return std::string();
                                   return given.name + " needs " + kDelayWords;
                               })
            .Letter('d')
            .Needs(kDelayWords),
        flag("--no-camera", [&ping] { ping = quenby::HOST_NO_CAMERA; }),
        flag("--busy", [&ping] { ping = quenby::HOST_BUSY; }),
        flag("--card-only", [&release] { release.end = quenby::host::ReleaseScript::End::EmptyPath; }),
        quenby::common::Valued("--release-log",
                               [&releaseLogPath](const Given& given) {
                                   releaseLogPath = given.value;
                                   return std::string();
                               })
            .Needs("a file"),
    };
    quenby::common::Walked line =
        quenby::common::WalkOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), options);
    if (line.what != quenby::common::Walked::Run) {
        return quenby::common::WriteOutcome("quenby-host",
                                            quenby::common::Answer({"quenby-host", QUENBY_VERSION, kUsage}, line));
    }

    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(outputDir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "quenby-host: '%s' is not a directory\n", outputDir.c_str());
        return 1;
    }

    quenby::host::ReleaseLog releaseLog;
    std::string logError;
    if (!releaseLogPath.empty() && !releaseLog.Open(releaseLogPath, &logError)) {
        std::fprintf(stderr, "quenby-host: %s\n", logError.c_str());
        return 1;
    }

    // A host is one per session, as the real application is one per
    // desktop: two would both carry out every release. The lock is held
    // for the program's life and goes with it, however it ends. A host that
    // holds it but cannot be reached (stopped, hung, its window's name
    // removed for good) keeps nobody out: the session would have no host.
    quenby::platform::NamedLock serving = quenby::platform::NamedLock::Acquire(kHostLockName, 0);
    if (!serving.held()) {
        if (serving.outcome() != quenby::platform::NamedLock::Outcome::TimedOut) {
            std::fprintf(stderr, "quenby-host: cannot create the lock that keeps a second host out\n");
            return 1;
        }
        if (AHostAnswers()) {
            std::fprintf(stderr, "quenby-host: another host already serves this session; stop it first\n");
            return 1;
        }
        std::fprintf(stderr, "quenby-host: the host that holds this session does not answer; serving in its place\n");
    }

    // Before any thread starts, so that the signal reaches only the waiter.
    quenby::common::StopSignal stop;
    // Without it a Ctrl+C would end the host the default way, leaving its
    // window and the block behind for the next host to clear away.
    if (!stop.Taking()) {
        std::fprintf(stderr, "quenby-host: cannot start the thread that takes Ctrl+C\n");
        return 1;
    }
    quenby::host::HostSimulator host(quenby::common::NarrowPath(dir.lexically_normal()));
    host.SetRecording(false);
    if (ping) host.SetPingReply(*ping);
    host.SetRelease(release);
    if (!releaseLogPath.empty()) {
        host.SetReleaseObserver(
            [&releaseLog](std::int64_t wallNs, std::int64_t sequence) { releaseLog.Record(wallNs, sequence); });
    }
    std::string error;
    if (!host.Start(&error)) {
        std::fprintf(stderr, "quenby-host: %s\n", error.c_str());
        return 1;
    }
    std::printf("quenby-host: ready, saving pictures in %s (Ctrl+C stops)\n", host.OutputDir().c_str());
    std::fflush(stdout);
    stop.Wait();
    host.Stop();
    std::printf("quenby-host: stopped after %d picture(s)\n", host.PicturesSaved());
    return 0;
}
