/*
 * Starts the host from the benchmark's own directory with its standard output on a pipe, and
 * blocks until its first line or the pipe's end. The process handle is kept from a successful
 * start onwards, even without a ready line, so the destructor can still end that host. The
 * directory goes last, once the host has been ended.
 */
#include "bench/host_process.h"

#include "platform/win32/win32.h"

#include <filesystem>

namespace quenby::bench {
namespace {

std::string HostPath() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "quenby-host.exe").string();
}

}  // namespace

// On Windows the objects are the session's: there is no namespace of our
// own, only the picture directory.
HostProcess::HostProcess(const std::vector<std::string>& args) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::filesystem::path dir = std::filesystem::path(temp) / ("quenby-bench-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    std::filesystem::create_directories(dir / "pictures", ec);
    runtime_ = dir.string();
    pictureDir_ = (dir / "pictures").string();

    std::string line = "\"" + HostPath() + "\" --output-dir \"" + pictureDir_ + "\"";
    // Quoting keeps an argument with spaces whole; --no-camera is appended as "--no-camera" in
    // quotes.
    for (const std::string& arg : args) line += " \"" + arg + "\"";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return;
    // The security attributes made both ends inheritable, but the child needs only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // Handle inheritance must be on for the child to use the standard handles above; the new
    // process group keeps this console's Ctrl+C from reaching it.
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                                  nullptr, &si, &pi);
    // Once the parent's copy is closed, the host's exit breaks the pipe and ends the read loop.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    std::string ready;
    char c;
    DWORD n = 0;
    while (ReadFile(readEnd, &c, 1, &n, nullptr) && n == 1 && c != '\n') ready += c;
    CloseHandle(readEnd);
    if (ready.find("ready") != std::string::npos) pid_ = static_cast<int>(pi.dwProcessId);
}

HostProcess::~HostProcess() {
    if (process_ != nullptr) {
        TerminateProcess(static_cast<HANDLE>(process_), 0);
        // TerminateProcess returns before the process is gone, and files it still holds open could
        // resist removal.
        WaitForSingleObject(static_cast<HANDLE>(process_), 5000);
        CloseHandle(static_cast<HANDLE>(process_));
    }
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
}

int DirectoryEntries(const std::string&) { return -1; }

}  // namespace quenby::bench
