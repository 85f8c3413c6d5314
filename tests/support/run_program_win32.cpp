/*
 * Runs a program with CreateProcessA and returns its exit status and output. The arguments are
 * quoted into one command line, and inheritable handles give the child NUL as input and a
 * temporary file for each output stream. After the child ends, Slurp reads the files back through
 * the same handles, and closing those deletes the files.
 */
#include "tests/support/run_program.h"

#include "platform/win32/win32.h"

namespace quenby::testing {
namespace {

// Quotes one argument so that the C runtime's parser gives it back as it was.
void AppendQuoted(std::string& line, const std::string& arg) {
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote, so there they are doubled and one more
        // escapes the quote: one backslash and a quote become three backslashes and a quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Doubled so that a trailing backslash does not escape the closing quote.
    line.append(backslashes * 2, '\\');
    line += '"';
}

HANDLE Inheritable(const char* name, DWORD access, DWORD disposition, DWORD flags) {
    // TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                       flags, nullptr);
}

HANDLE CaptureFile() {
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // This already creates the file, hence CREATE_ALWAYS when it is opened again below.
    GetTempFileNameA(dir, "qrp", 0, name);
    return Inheritable(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

std::string Slurp(HANDLE file) {
    std::string text;
    // The child's inherited handle shares this file position, which its writes have moved.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    std::string lines;
    // The C runtime writes text mode: compare with what a POSIX run prints.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    return lines;
}

}  // namespace

std::filesystem::path OwnDirectory() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

std::string BuiltProgram(const char*, const char* fileName) { return (OwnDirectory() / fileName).string(); }

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    ProgramResult result;
    std::string line;
    AppendQuoted(line, program);
    for (const std::string& arg : args) {
        line += ' ';
        AppendQuoted(line, arg);
    }
    HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING, 0);
    HANDLE out = CaptureFile();
    HANDLE err = CaptureFile();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = options.closeStdout ? nullptr : out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // With no application name given, the program is taken from the first quoted word of the line.
    // If the start fails, status stays -1 and both texts are empty.
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                       options.workingDir.empty() ? nullptr : options.workingDir.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        // Codes above the int range turn negative: 0xC0000005 is reported as -1073741819.
        if (GetExitCodeProcess(pi.hProcess, &code)) result.status = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    result.out = Slurp(out);
    result.err = Slurp(err);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    return result;
}

}  // namespace quenby::testing
