/*
 * Lets the test program act as its own helper process. StartRole runs this executable again with a
 * first argument naming the role; in the new process RunAsChildRole recognises it, looks the name
 * up in kRoles and passes on the role's return value as the exit status. Roles that report while
 * they run flush stdout after each line, since output to a pipe is buffered in blocks and the
 * waiting test would not see it in time.
 */
#include "tests/support/child_roles.h"

#include "common/stop_signal.h"
#include "host/host_simulator.h"
#include "lib/QuenbyLib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace quenby::testing {
namespace {

constexpr char kRoleFlag[] = "--quenby-child=";

bool Has(const std::vector<std::string>& args, const char* word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

// Ends the process at once: no destructor runs and nothing is closed, as
// when it crashes.
[[noreturn]] void Vanish(int status) {
    // _Exit does not promise to write out buffered output, so lines already printed are flushed
    // first.
    std::fflush(nullptr);
    std::_Exit(status);
}

int Host(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    common::StopSignal stop;  // before the host's threads start
    host::HostSimulator host(args[0]);
    if (Has(args, "never-ending-release")) {
        host::ReleaseScript never;
        never.end = host::ReleaseScript::End::Never;
        host.SetRelease(never);
    }
    std::string error;
    if (!host.Start(&error)) {
        std::fprintf(stderr, "host: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", kReadyLine);
    std::fflush(stdout);
    if (Has(args, "vanish-when-ready")) Vanish(0);
    stop.Wait();
    host.Stop();
    return 0;
}

// Each set holds the results accepted from one function. A result outside its set adds one to
// `bad`, so a round adds seven at most.
int Hammer(const std::vector<std::string>& args) {
    const int rounds = args.empty() ? 0 : std::atoi(args[0].c_str());
    const std::set<RemoteResult> ping{REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY};
    const std::set<RemoteResult> release{0, 1, 2, 3, 4, 5};
    // 0 is not in this set: a zoom call that returns it counts as bad.
    const std::set<RemoteResult> zoom{1, 2, 3, 4};
    const std::set<RemoteResult> shutter{0, 1, 2, 3, 4};
    const std::set<RemoteResult> setPath{0, 1, 3, 8};
    const std::set<RemoteResult> getPath{0, 1, 3, 4};  // 3: another call held the lock past its wait
    const std::set<RemoteResult> comment{0, 1, 3, 4, 9};
    int bad = 0;
    char buffer[260];
    for (int i = 0; i < rounds; ++i) {
        bad += !ping.count(PingCamera());
        bad += !release.count(ReleaseShutter(0, buffer, sizeof buffer));
        bad += !zoom.count(SetZoomPosition(i));
        // Keeps the aperture argument within 0 to 39, however many rounds run: round 41 passes 1
        // again.
        bad += !shutter.count(SetShutterAperture(i % 40, -1));
        bad += !setPath.count(SetOutputPath("/no/such/dir"));
        bad += !getPath.count(GetOutputPath(buffer, sizeof buffer));
        bad += !comment.count(SetComment("overlap"));
    }
    // POSIX keeps the low eight bits of an exit status, so 256 bad results would look like 0, a
    // success, without the cap.
    return bad > 100 ? 100 : bad;
}

// Takes `shots` pictures, one line each: the result, a space, the path.
int Shooter(const std::vector<std::string>& args) {
    const int shots = args.empty() ? 0 : std::atoi(args[0].c_str());
    for (int i = 0; i < shots; ++i) {
        char path[1024] = {};
        RemoteResult result = ReleaseShutter(60, path, sizeof path);
        // A failed shot still prints the space, with nothing after it, so each line splits the
        // same way.
        std::printf("%d %s\n", static_cast<int>(result), result == REMOTE_OK ? path : "");
        std::fflush(stdout);
    }
    return 0;
}

// Pings `count` times, one line each: the result.
int Pinger(const std::vector<std::string>& args) {
    const int count = args.empty() ? 0 : std::atoi(args[0].c_str());
    for (int i = 0; i < count; ++i) {
        std::printf("%d\n", static_cast<int>(PingCamera()));
        std::fflush(stdout);
    }
    return 0;
}

int HoldBlockAndVanish(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    platform::Mapping mapping =
        platform::Mapping::CreateOrOpen(args[0].c_str(), static_cast<std::uint32_t>(std::atoi(args[1].c_str())));
    platform::View view = mapping.valid() ? platform::View::Map(mapping) : platform::View();
    // Offset 9 needs a block of at least 10 bytes, so the size argument must not be smaller.
    if (view) view.data()[9] = 99;
    // Does not return, so the destructors of `view` and `mapping` do not run; the status tells
    // whether the block was mapped.
    Vanish(view ? 0 : 1);
}

int WindowAndVanish(const std::vector<std::string>&) {
    platform::ReceiverWindow window([](std::uint32_t) { return std::intptr_t{1}; });
    Vanish(window.valid() ? 0 : 1);
}

// Its window's handler ends the process, holding the sender's request.
int WindowThatDiesServing(const std::vector<std::string>&) {
    // The return type is spelled out because the body never returns a value. The process is gone
    // before the sender gets an answer.
    platform::ReceiverWindow window([](std::uint32_t) -> std::intptr_t { Vanish(0); });
    if (!window.valid()) return 1;
    std::printf("%s\n", kReadyLine);
    std::fflush(stdout);
    // If Serve comes back, the role reports 1; an end from within the handler gives 0, so the
    // status tells the two apart.
    window.Serve();
    return 1;
}

int PrintArgs(const std::vector<std::string>& args) {
    for (const std::string& arg : args) std::printf("%s\n", arg.c_str());
    return 3;
}

int PrintEnv(const std::vector<std::string>& args) {
    // A variable that is unset and one set to an empty value print the same empty line.
    const char* value = args.empty() ? nullptr : std::getenv(args[0].c_str());
    std::printf("%s\n", value == nullptr ? "" : value);
    return 0;
}

int PrintCwd(const std::vector<std::string>&) {
    std::printf("%s\n", std::filesystem::current_path().string().c_str());
    return 0;
}

int WaitForever(const std::vector<std::string>&) {
    std::printf("%s\n", kReadyLine);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

struct Role {
    const char* name;
    int (*play)(const std::vector<std::string>& args);
};

// The names are matched whole and by case against the text after the flag; a role missing here
// cannot be started.
constexpr Role kRoles[] = {
    {"host", Host},
    {"hammer", Hammer},
    {"shooter", Shooter},
    {"pinger", Pinger},
    {"hold-block-and-vanish", HoldBlockAndVanish},
    {"window-and-vanish", WindowAndVanish},
    {"window-that-dies-serving", WindowThatDiesServing},
    {"print-args", PrintArgs},
    {"print-env", PrintEnv},
    {"print-cwd", PrintCwd},
    {"wait-forever", WaitForever},
};

}  // namespace

bool StartRole(ChildProcess& child, const std::string& role, const std::vector<std::string>& args,
               const ProgramOptions& options) {
    std::vector<std::string> all{kRoleFlag + role};
    all.insert(all.end(), args.begin(), args.end());
    // The role's name is not checked here. For an unknown one Start can still return true, and the
    // child then ends with status 2.
    return child.Start(OwnProgram().string(), all, options);
}

// Returns false, with `status` untouched, for an ordinary run. The `- 1` leaves out the flag's
// terminating zero, so that a prefix is compared: "--quenby-child=pinger" gives the name "pinger".
bool RunAsChildRole(int argc, char** argv, int* status) {
    if (argc < 2 || std::strncmp(argv[1], kRoleFlag, sizeof kRoleFlag - 1) != 0) return false;
    const std::string name = argv[1] + sizeof kRoleFlag - 1;
    // The role's own arguments begin at argv[2], so args[0] is the first word after the flag; with
    // argc 2 the list is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Role& role : kRoles) {
        if (name == role.name) {
            *status = role.play(args);
            return true;
        }
    }
    // Still answered with true: otherwise a mistyped role would make the child run the whole test
    // program.
    std::fprintf(stderr, "no such role: %s\n", name.c_str());
    *status = 2;
    return true;
}

}  // namespace quenby::testing
