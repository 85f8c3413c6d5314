#include "common/lapse/hook.h"

#include "base/win32.h"
#include "common/windows_command_line.h"

#include <cstring>

namespace quenby::lapse {
namespace {

std::string LastError() {
    DWORD code = GetLastError();
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return n > 0 ? std::string(text) : "error " + std::to_string(code);
}

std::vector<std::string> OwnEnvironment() {
    std::vector<std::string> entries;
    char* block = GetEnvironmentStringsA();
    if (block == nullptr) return entries;
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsA(block);
    return entries;
}

// The exit code of a command Stop ended: the one Windows gives a program
// that Ctrl+C ended.
constexpr UINT kStoppedCode = 0xC000013A;

}  // namespace

// A console's Ctrl+C, ignored or not, passes to child processes by itself.
ProcessHooks::ProcessHooks(std::string command, bool shell, common::InheritedSignals inherited)
    : command_(std::move(command)), shell_(shell), inherited_(std::move(inherited)) {}

// A command that still runs is left to finish on its own; only our handles
// go (a job ends nothing when its last handle is closed, without
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE).
ProcessHooks::~ProcessHooks() {
    for (const Child& child : children_) {
        CloseHandle(reinterpret_cast<HANDLE>(child.process));
        if (child.job != 0) CloseHandle(reinterpret_cast<HANDLE>(child.job));
    }
}

bool ProcessHooks::Start(const HookJob& job, std::string* error) {
    std::vector<std::string> args = SplitCommand(command_);
    std::string line;
    if (shell_) {
        line = "cmd.exe /c " + command_;
    } else {
        line = common::WindowsCommandLine(args);
    }
    std::string block;
    for (const std::string& entry : HookEnvironment(OwnEnvironment(), job)) {
        block += entry;
        block += '\0';
    }
    block += '\0';

    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Suspended until it is in its job, so that all it starts is in it too.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, &block[0], nullptr, &si,
                        &pi)) {
        *error = "cannot run '" + (shell_ ? std::string("cmd.exe") : args[0]) + "': " + LastError();
        return false;
    }
    // Where there can be no job (a job of ours that allows no other before
    // Windows 8), Stop ends the command alone.
    HANDLE group = CreateJobObjectA(nullptr, nullptr);
    if (group != nullptr && !AssignProcessToJobObject(group, pi.hProcess)) {
        CloseHandle(group);
        group = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    children_.push_back(
        {job.frame, reinterpret_cast<std::intptr_t>(pi.hProcess), reinterpret_cast<std::intptr_t>(group), false});
    return true;
}

// A console program has no request to stop that would not reach this one
// too: stopping is ending, at once.
void ProcessHooks::Stop(bool) {
    for (Child& child : children_) {
        child.stopped = true;
        if (child.job == 0 || !TerminateJobObject(reinterpret_cast<HANDLE>(child.job), kStoppedCode)) {
            TerminateProcess(reinterpret_cast<HANDLE>(child.process), kStoppedCode);
        }
    }
}

std::vector<HookEnd> ProcessHooks::Reap() {
    std::vector<HookEnd> ended;
    for (auto it = children_.begin(); it != children_.end();) {
        HANDLE process = reinterpret_cast<HANDLE>(it->process);
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            ++it;
            continue;
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        if (it->job != 0) CloseHandle(reinterpret_cast<HANDLE>(it->job));
        HookEnd end;
        end.frame = it->frame;
        end.ok = code == 0;
        end.how = it->stopped && code == kStoppedCode ? "stopped" : "exited with status " + std::to_string(code);
        ended.push_back(end);
        it = children_.erase(it);
    }
    return ended;
}

}  // namespace quenby::lapse
