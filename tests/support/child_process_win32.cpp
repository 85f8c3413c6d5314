#include "tests/support/child_process.h"

#include "base/win32.h"
#include "common/windows_command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace quenby::testing {
namespace {

constexpr char kInterruptFlag[] = "--quenby-interrupt=";

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return common::WindowsCommandLine(all);
}

// Environment names are compared without regard to case on Windows.
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
        });
    }
};

// Our environment with `extra` set on top, as the block CreateProcess takes.
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string, NoCase> vars;
    if (char* strings = GetEnvironmentStringsA()) {
        for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
            // Names may begin with '=' (the drives' working directories).
            const char* equals = std::strchr(entry + 1, '=');
            if (equals != nullptr) vars[std::string(entry, static_cast<std::size_t>(equals - entry))] = equals + 1;
        }
        FreeEnvironmentStringsA(strings);
    }
    for (const auto& [name, value] : extra) vars[name] = value;
    std::string block;
    for (const auto& [name, value] : vars) {
        block += name + "=" + value;
        block += '\0';
    }
    block += '\0';
    return block;
}

// The C runtime writes text mode: make it what a POSIX run prints.
std::string WithoutCarriageReturns(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

CapturedOutput::Reader PipeReader(HANDLE pipe) {
    return [pipe](char* buffer, std::size_t size) -> std::size_t {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;  // broken: all writers gone
        return n;
    };
}

void CloseIfSet(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    if (started_ || !options.ignoredSignals.empty()) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                            nullptr);
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    bool piped = (options.closeStdout || CreatePipe(&outRead, &outWrite, &inheritable, 0)) &&
                 CreatePipe(&errRead, &errWrite, &inheritable, 0);
    // Only the child's ends are inherited.
    if (outRead != nullptr) SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (errRead != nullptr) SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    PROCESS_INFORMATION pi{};
    bool created = false;
    if (piped && in != INVALID_HANDLE_VALUE) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        std::string line = CommandLine(program, args);
        std::string environment = EnvironmentBlock(options.environment);
        // A console of its own, without a window: a Ctrl+C sent there
        // reaches the child alone.
        DWORD flags = options.interruptible ? CREATE_NO_WINDOW : 0;
        created = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, flags, &environment[0],
                                 options.workingDir.empty() ? nullptr : options.workingDir.c_str(), &si, &pi);
    }
    // Closed now, so that its output ends when it does.
    CloseIfSet(in);
    CloseIfSet(outWrite);
    CloseIfSet(errWrite);
    if (options.brokenStdout) CloseIfSet(outRead);
    if (!created) {
        CloseIfSet(outRead);
        CloseIfSet(errRead);
        return false;
    }
    CloseHandle(pi.hThread);
    started_ = true;
    interruptible_ = options.interruptible;
    process_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    id_ = pi.dwProcessId;
    outRead_ = outRead == nullptr ? -1 : reinterpret_cast<std::intptr_t>(outRead);
    errRead_ = reinterpret_cast<std::intptr_t>(errRead);
    if (outRead != nullptr) out_.Start(PipeReader(outRead), WithoutCarriageReturns);
    err_.Start(PipeReader(errRead), WithoutCarriageReturns);
    return true;
}

// Ctrl+C goes to every process attached to a console, the sender too. The
// child has a console of its own (ProgramOptions::interruptible); a helper
// attaches to it and sends the Ctrl+C there, so that this process keeps
// its own console and its own way of answering Ctrl+C.
bool ChildProcess::Terminate() { return Interrupt(); }

bool ChildProcess::Interrupt() {
    if (!started_ || ended_ || !interruptible_) return false;
    std::string line = CommandLine(OwnProgram().string(), {kInterruptFlag + std::to_string(id_)});
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
        return false;
    }
    CloseHandle(pi.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code == 0;
}

bool RunAsInterruptHelper(int argc, char** argv, int* status) {
    if (argc != 2 || std::strncmp(argv[1], kInterruptFlag, sizeof kInterruptFlag - 1) != 0) return false;
    DWORD target = std::strtoul(argv[1] + sizeof kInterruptFlag - 1, nullptr, 10);
    FreeConsole();
    if (!AttachConsole(target)) {
        *status = 2;
        return true;
    }
    SetConsoleCtrlHandler(nullptr, TRUE);  // this helper ignores it
    *status = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 3;
    return true;
}

void ChildProcess::Kill() {
    if (!started_ || ended_) return;
    // (fails for a child that has exited already, whose status then stands)
    killed_ = TerminateProcess(reinterpret_cast<HANDLE>(process_), 1) != 0;
    Reap(kForever);
}

void ChildProcess::Reap(int timeoutMs) {
    if (!started_ || ended_) return;
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    if (WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        return;
    }
    DWORD code = 0;
    bool known = GetExitCodeProcess(process, &code);
    ended_ = true;
    // An exception's code (0xC0000005 and the like) means it crashed.
    status_ = known && !killed_ && code < 0xC0000000u ? static_cast<int>(code) : kKilled;
    out_.Finish();
    err_.Finish();
    CloseHandles();
}

void ChildProcess::CloseHandles() {
    for (std::intptr_t* handle : {&outRead_, &errRead_}) {
        if (*handle != -1) CloseHandle(reinterpret_cast<HANDLE>(*handle));
        *handle = -1;
    }
    if (process_ != 0) CloseHandle(reinterpret_cast<HANDLE>(process_));
    process_ = 0;
}

std::filesystem::path OwnProgram() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::string(path, n));
}

std::string BuiltProgram(const char*, const char* fileName) { return (OwnDirectory() / fileName).string(); }

}  // namespace quenby::testing
