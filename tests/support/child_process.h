// Another program in a process of its own, for tests and benchmarks: what
// it prints is kept line by line as it comes, and it is killed and reaped
// at the latest when its owner goes.
#pragma once

#include "tests/support/captured_output.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenby::testing {

struct ProgramOptions {
    std::string workingDir;    // empty: ours
    bool closeStdout = false;  // start it with standard output closed
    // Start it with standard output a pipe whose reader has gone, as in
    // `program | true`: every write to it fails (POSIX: EPIPE, or SIGPIPE).
    bool brokenStdout = false;
    // POSIX: signals ("HUP", "INT") it starts with ignored, as under nohup
    // or as a script's background job; it is started through /bin/sh's
    // `trap '' NAME`, which hands them on so. (Not on Windows: Start fails.)
    std::vector<std::string> ignoredSignals;
    // Set for the child on top of our own environment, which it inherits.
    std::vector<std::pair<std::string, std::string>> environment;
    // Interrupt() will be used. Windows delivers Ctrl+C to every process
    // on a console, so such a child gets a console of its own (no window).
    bool interruptible = false;
};

class ChildProcess {
public:
    static constexpr int kKilled = -1;        // ended by a signal, or by Kill()
    static constexpr int kStillRunning = -2;  // Wait() gave up first
    static constexpr int kForever = -1;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path) with `args`, its standard input empty.
    // False when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args, const ProgramOptions& options = {});
    bool started() const { return started_; }
    // Its process id, for a signal a test sends itself (POSIX).
    std::uint32_t id() const { return id_; }

    // The next line it prints (without its line end), or nothing when it
    // ends its output or `timeoutMs` passes first.
    std::optional<std::string> ReadLine(int timeoutMs);
    // Reads lines until one contains `needle` and returns that one; the
    // lines before it are dropped.
    std::optional<std::string> WaitForLine(const std::string& needle, int timeoutMs);

    // Asks it to stop as a console user would: Ctrl+C (SIGINT). Only for a
    // child started interruptible (on every system, so that a test written
    // on one holds on the other); true when the request was delivered.
    bool Interrupt();
    // Asks it to end as a service manager would: SIGTERM on POSIX. Windows
    // has no such request for a console program; there it is Interrupt().
    bool Terminate();
    // Ends it at once, as a crash would, and reaps it.
    void Kill();
    // Its exit status once it has ended (kKilled when it did not exit by
    // itself), or kStillRunning when `timeoutMs` passed first.
    int Wait(int timeoutMs = kForever);

    // What it printed that no ReadLine took; whole once Wait() returned a status.
    std::string Output() const { return out_.Rest(); }
    std::string Errors() const { return err_.Rest(); }

private:
    void Reap(int timeoutMs);
    void CloseHandles();

    bool started_ = false;
    bool ended_ = false;
    bool killed_ = false;  // Windows: TerminateProcess ended it
    bool interruptible_ = false;
    int status_ = kStillRunning;
    std::intptr_t process_ = 0;  // POSIX: the process id; Windows: its handle
    std::uint32_t id_ = 0;
    std::intptr_t outRead_ = -1;  // our ends of its output pipes
    std::intptr_t errRead_ = -1;
    CapturedOutput out_;
    CapturedOutput err_;
};

// The running program, and the directory it is in.
std::filesystem::path OwnProgram();
std::filesystem::path OwnDirectory();

// Where a program of the build is: its build path, or on Windows (where
// every program sits beside the DLL) the file of that name beside this one.
std::string BuiltProgram(const char* buildPath, const char* fileName);

// A console program cannot send Ctrl+C to another console without being
// hit by it too; on Windows Interrupt() therefore starts this program again
// to do it. Every program that interrupts children hands its arguments here
// first thing in main: when it was started as that helper this returns true
// with the exit status to return.
bool RunAsInterruptHelper(int argc, char** argv, int* status);

}  // namespace quenby::testing
