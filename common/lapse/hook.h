// The command run after each frame (--exec): started without waiting for
// it, reaped when it ends, so that it never holds up the schedule.
#pragma once

#include "common/inherited_signals.h"
#include "lib/QuenbyLib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenby::lapse {

// What the command is told about its frame.
struct HookJob {
    std::int64_t frame = 0;
    std::string path;      // where the frame was filed; empty when it was not
    std::string hostPath;  // where the picture stays when it was not filed; empty when it is gone
    // The camera's result; the exit status for a file error (74) when the
    // picture was saved but not filed, or --latest not replaced.
    RemoteResult result = REMOTE_OK;
};

struct HookEnd {
    std::int64_t frame = 0;
    bool ok = false;  // exited with status 0
    std::string how;  // "exited with status 3", "ended by signal 9"
};

class Hooks {
public:
    virtual ~Hooks() = default;
    // Starts the command for a frame; false, with `error`, when it cannot.
    virtual bool Start(const HookJob& job, std::string* error) = 0;
    // The commands that ended since the last call, without waiting.
    virtual std::vector<HookEnd> Reap() = 0;
    // The frames whose command still runs, oldest first.
    virtual std::vector<std::int64_t> Running() const = 0;
    // Asks every command still running to end, with all it started: as a
    // stop signal would (SIGTERM), or with `force` at once (SIGKILL). Their
    // ends are reaped as any.
    virtual void Stop(bool force) = 0;
};

// The command line cut at spaces and tabs into the program and its arguments.
std::vector<std::string> SplitCommand(const std::string& command);

// QUENBY_PATH, QUENBY_FRAME, QUENBY_RESULT and QUENBY_HOST_PATH as "NAME=value".
std::vector<std::string> HookVariables(const HookJob& job);

// `environment` ("NAME=value" each) without any of the hook's variables,
// then the job's: the command's whole environment.
std::vector<std::string> HookEnvironment(const std::vector<std::string>& environment, const HookJob& job);

// Child processes of this one (hook_posix.cpp / hook_win32.cpp). A command
// still running when this is destroyed is left to finish on its own. Each
// starts with the signal dispositions and mask this program was started
// with (`inherited`), whatever it changed for itself since, and in a group
// of its own (POSIX: a process group; Windows: a job object), so that
// stopping it stops what it started too (a shell's commands).
class ProcessHooks final : public Hooks {
public:
    ProcessHooks(std::string command, bool shell, common::InheritedSignals inherited);
    ~ProcessHooks() override;
    ProcessHooks(const ProcessHooks&) = delete;
    ProcessHooks& operator=(const ProcessHooks&) = delete;

    bool Start(const HookJob& job, std::string* error) override;
    std::vector<HookEnd> Reap() override;
    std::vector<std::int64_t> Running() const override;
    void Stop(bool force) override;

private:
    struct Child {
        std::int64_t frame;
        std::intptr_t process;   // POSIX: the pid, which leads its process group; Windows: the process handle
        std::intptr_t job = 0;   // Windows: the job object, 0 where there could be none
        bool stopped = false;    // Stop was called for it
    };
    std::string command_;
    bool shell_;
    common::InheritedSignals inherited_;
    std::vector<Child> children_;
};

}  // namespace quenby::lapse
