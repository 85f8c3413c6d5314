#include "common/publish_file.h"

#include "common/narrow_path.h"
#include "common/publish_steps.h"
#include "base/scoped_handle.h"
#include "base/win32.h"

#include <string>

namespace quenby::common {
namespace {

using base::win32::ScopedHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file under that name itself: a link or junction there is opened as
// what it is, not followed, and a directory opens too, so that it can be
// told apart.
ScopedHandle OpenItself(const std::string& path, DWORD access, DWORD flags = 0) {
    return ScopedHandle(CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
}

bool Identity(const std::string& name, BY_HANDLE_FILE_INFORMATION* info) {
    ScopedHandle file = OpenItself(name, 0);
    return file.valid() && GetFileInformationByHandle(file.get(), info) != 0;
}

}  // namespace

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return Identity(a, &ia) && Identity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

namespace publish {
namespace {

// A reader that opened the old file without sharing its deletion holds off
// a replace for as long as it reads; it is tried again for so long.
constexpr int kReplaceTries = 100;
constexpr DWORD kReplacePauseMs = 10;
constexpr int kFreshNameTries = 100;

std::string Problem(DWORD code, const std::string& what, const std::string& name) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return what + " '" + name + "': " + (n > 0 ? std::string(text) : "error " + std::to_string(code));
}

std::string MoveProblem(DWORD code, const std::string& from, const std::string& to) {
    return Problem(code, "cannot move '" + from + "' to", to);
}

// The device namespace (\\.\PIPE\name, \\.\COM1): opening one to look at
// it could already connect to it.
bool DeviceName(const std::string& path) {
    return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
           path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

// What the open file is. A reparse point that stands for another name (a
// symbolic link, a junction) is a link; other ones (deduplicated or cloud
// files) hold the file's own data. False when it cannot be told.
bool KindOf(HANDLE file, Kind* kind) {
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_CHAR: *kind = Kind::Device; return true;
        case FILE_TYPE_PIPE: *kind = Kind::Fifo; return true;
        default: *kind = Kind::Other; return true;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
        // Without the tag every reparse point counts as a link.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info)) return false;
        tag.FileAttributes = info.dwFileAttributes;
        tag.ReparseTag = IO_REPARSE_TAG_SYMLINK;
    }
    const DWORD attributes = tag.FileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag)) {
        *kind = Kind::Link;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *kind = Kind::Directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        *kind = Kind::Device;
    } else {
        *kind = Kind::Regular;
    }
    return true;
}

// The attempt-th fresh name of ours in `dir`.
std::string FreshName(const std::string& dir, const std::string& stem, ULONGLONG tick, int attempt) {
    return JoinPath(dir, "." + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(tick) + "-" +
                             std::to_string(attempt));
}

// A file of our own in `dir` under a fresh name, made so that nothing
// already there (a link either) is opened.
ScopedHandle FreshFile(const std::string& dir, const std::string& stem, std::string* name) {
    const ULONGLONG tick = GetTickCount64();
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        *name = FreshName(dir, stem, tick, attempt);
        ScopedHandle file(CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (file.valid() || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)) {
            return file;
        }
    }
    return ScopedHandle();
}

bool CopyContents(HANDLE from, HANDLE to) {
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(from, buffer, sizeof buffer, &n, nullptr)) return false;
        if (n == 0) return true;
        for (DWORD done = 0; done < n;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer + done, n - done, &written, nullptr)) return false;
            done += written;
        }
    }
}

}  // namespace

bool Examine(const std::string& path, Kind* kind, std::string* error) {
    if (DeviceName(path)) {
        *kind = Kind::Device;
        return true;
    }
    ScopedHandle file = OpenItself(path, FILE_READ_ATTRIBUTES);
    if (file.valid() && KindOf(file.get(), kind)) return true;
    *error = SystemProblem("cannot examine", path);
    return false;
}

Placed RenameOver(const std::string& from, const std::string& to, std::string* error) {
    DWORD code = 0;
    for (int attempt = 0; attempt < kReplaceTries; ++attempt) {
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return Placed::Done;
        }
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        Sleep(kReplacePauseMs);
    }
    *error = MoveProblem(code, from, to);
    return code == ERROR_NOT_SAME_DEVICE ? Placed::OtherDevice : Placed::Failed;
}

Placed PlaceNoReplace(const std::string& from, const std::string& to, std::string* error) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken stays so.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Placed::Done;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Placed::Taken;
    if (code == ERROR_NOT_SAME_DEVICE) return Placed::OtherDevice;
    *error = MoveProblem(code, from, to);
    return Placed::Failed;
}

Placed LinkInto(const std::string& from, const std::string& dir, const std::string& stem, std::string* name,
                std::string* error) {
    const ULONGLONG tick = GetTickCount64();
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        *name = FreshName(dir, stem, tick, attempt);
        if (CreateHardLinkA(name->c_str(), from.c_str(), nullptr)) return Placed::Done;
        // Any other refusal: no hard link can be had there, a copy can.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return Placed::OtherDevice;
    }
    *error = SystemProblem("cannot create a file in", dir);
    return Placed::Failed;
}

std::string CopyInto(const std::string& from, const std::string& dir, const std::string& stem, Kind* kind,
                     std::string* error) {
    ScopedHandle source = OpenItself(from, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!source.valid() || !KindOf(source.get(), kind)) {
        *error = SystemProblem("cannot read", from);
        return {};
    }
    if (*kind != Kind::Regular) return {};
    std::string name;
    ScopedHandle copy = FreshFile(dir, stem, &name);
    if (!copy.valid()) {
        *error = SystemProblem("cannot create a file in", dir);
        return {};
    }
    bool ok = CopyContents(source.get(), copy.get()) && FlushFileBuffers(copy.get());
    DWORD code = GetLastError();
    copy.reset();
    if (ok) return name;
    *error = Problem(code, "cannot copy the picture to", name);
    DeleteFileA(name.c_str());
    return {};
}

std::string SystemProblem(const std::string& what, const std::string& name) {
    return Problem(GetLastError(), what, name);
}

}  // namespace publish
}  // namespace quenby::common
