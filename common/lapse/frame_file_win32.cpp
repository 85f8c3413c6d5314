/*
 * Does the same file steps with Win32 calls. PlaceNoReplace moves without permission to replace,
 * and SecondNameIn makes a hard link or falls back on CopyInto for a flushed copy in the target
 * folder. ReplaceWith then puts such a file over the old one, waiting for readers that hold it
 * open. Failures are told through Problem, which reads the thread's last error and so has to run
 * before cleanup calls.
 */
#include "common/lapse/frame_file.h"

#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32.h"

#include <string>

namespace quenby::lapse {
namespace {

// A reader that opened the old file without sharing its deletion holds off
// a replace for as long as it reads; it is tried again for so long.
constexpr int kReplaceTries = 100;
// 100 tries with 10 ms between them wait about one second in all.
constexpr DWORD kReplacePauseMs = 10;

std::string Problem(const std::string& what, const std::string& name) {
    // Read first, as the calls below can change it. The system's text ends in a full stop and line
    // break, which are cut off; without a text the message falls back to "error 5" or the like.
    DWORD code = GetLastError();
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return what + " '" + name + "': " + (n > 0 ? std::string(text) : "error " + std::to_string(code));
}

bool Identity(const std::string& name, BY_HANDLE_FILE_INFORMATION* info) {
    // Access 0 asks only for attributes, and full sharing keeps other users of the file
    // undisturbed. Backup semantics lets folders be opened, and the reparse flag opens a link
    // itself, not its target.
    platform::win32::ScopedHandle file(CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), info) != 0;
}

}  // namespace

Placed PlaceNoReplace(const std::string& from, const std::string& to, std::string* error) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken stays so.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Placed::Done;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Placed::Taken;
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails with this code instead of
    // turning into a copy.
    if (code == ERROR_NOT_SAME_DEVICE) return Placed::OtherDevice;
    *error = Problem("cannot move '" + from + "' to", to);
    return Placed::Failed;
}

std::string CopyInto(const std::string& from, const std::string& dir, std::string* error) {
    char name[MAX_PATH];
    // With 0 as its number, GetTempFileNameA creates the file, so the name is claimed; CopyFileA
    // must therefore be allowed to overwrite it.
    if (GetTempFileNameA(dir.c_str(), "lps", 0, name) == 0) {
        *error = Problem("cannot create a file in", dir);
        return {};
    }
    bool ok = CopyFileA(from.c_str(), name, FALSE) != 0;
    if (ok) {
        // FlushFileBuffers needs a handle with write access. The handle shares nothing, so it is
        // confined to this block and closed before the file is deleted or renamed.
        platform::win32::ScopedHandle copy(CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ok = copy.valid() && FlushFileBuffers(copy.get());
    }
    if (!ok) {
        *error = Problem("cannot copy the picture to", name);
        DeleteFileA(name);
        return {};
    }
    return name;
}

std::string SecondNameIn(const std::string& from, const std::string& dir, std::string* error) {
    // Process id and tick count keep processes and runs apart; the attempt number tells names made
    // within one tick apart.
    std::string stem = dir + "\\.lapse-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + std::to_string(attempt);
        if (CreateHardLinkA(name.c_str(), from.c_str(), nullptr)) return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return CopyInto(from, dir, error);
    }
    *error = Problem("cannot create a file in", dir);
    return {};
}

bool ReplaceWith(const std::string& from, const std::string& to, std::string* error) {
    for (int attempt = 0; attempt < kReplaceTries; ++attempt) {
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        DWORD code = GetLastError();
        // These two codes are what a reader holding the old file can cause, so only they are worth
        // a wait; another error ends the loop at once.
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        Sleep(kReplacePauseMs);
    }
    *error = Problem("cannot replace", to);
    return false;
}

bool RemoveFile(const std::string& path, std::string* error) {
    if (DeleteFileA(path.c_str())) return true;
    *error = Problem("cannot remove", path);
    return false;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return Identity(a, &ia) && Identity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace quenby::lapse
