#include "common/lapse/hook.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenby::lapse {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns the spawn attributes for one start.
class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

}  // namespace

ProcessHooks::ProcessHooks(std::string command, bool shell, common::InheritedSignals inherited)
    : command_(std::move(command)), shell_(shell), inherited_(std::move(inherited)) {}

// A child that still runs is adopted and reaped by the system once this
// process ends: nothing is left as a zombie.
ProcessHooks::~ProcessHooks() = default;

bool ProcessHooks::Start(const HookJob& job, std::string* error) {
    std::vector<std::string> args =
        shell_ ? std::vector<std::string>{"/bin/sh", "-c", command_} : SplitCommand(command_);
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    std::vector<std::string> environment = HookEnvironment(inherited, job);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);

    // This process blocks the stop signals (a thread of its own takes them)
    // and ignores SIGPIPE; the command gets them as this program got them:
    // what was ignored (nohup) stays ignored, the rest is at its default.
    SpawnAttributes attributes;
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    for (int signal : inherited_.Blocked()) sigaddset(&mask, signal);
    for (int signal : inherited_.Defaulted()) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(attributes.get(), &mask);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    // A process group of its own, led by the command: Stop reaches what it
    // started too. (A terminal's Ctrl+C reaches this program alone, which
    // then finishes the frame under way and ends as --hooks-at-end says.)
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), envp.data());
    if (rc != 0) {
        *error = "cannot run '" + args[0] + "': " + std::strerror(rc);
        return false;
    }
    children_.push_back({job.frame, static_cast<std::intptr_t>(pid)});
    return true;
}

// The group's leader is not reaped yet (Reap drops a child once it is), so
// its id still names this group and no other.
void ProcessHooks::Stop(bool force) {
    for (Child& child : children_) {
        child.stopped = true;
        const pid_t group = static_cast<pid_t>(child.process);
        if (kill(-group, force ? SIGKILL : SIGTERM) != 0) kill(group, force ? SIGKILL : SIGTERM);
    }
}

std::vector<HookEnd> ProcessHooks::Reap() {
    std::vector<HookEnd> ended;
    for (auto it = children_.begin(); it != children_.end();) {
        int status = 0;
        pid_t rc = waitpid(static_cast<pid_t>(it->process), &status, WNOHANG);
        if (rc == 0 || (rc < 0 && errno == EINTR)) {
            ++it;
            continue;
        }
        HookEnd end;
        end.frame = it->frame;
        if (rc < 0) {
            end.how = std::string("lost: ") + std::strerror(errno);
        } else if (WIFEXITED(status)) {
            end.ok = WEXITSTATUS(status) == 0;
            end.how = "exited with status " + std::to_string(WEXITSTATUS(status));
        } else {
            end.how = "ended by signal " + std::to_string(WTERMSIG(status));
        }
        ended.push_back(end);
        it = children_.erase(it);
    }
    return ended;
}

}  // namespace quenby::lapse
