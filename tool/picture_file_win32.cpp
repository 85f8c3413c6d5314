#include "tool/picture_file.h"

#include "platform/win32/win32.h"

#include <string>

namespace quenby::tool {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    throw FileError(what + " '" + name + "' (error " + std::to_string(GetLastError()) + ")");
}

bool Identity(const std::string& name, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return Identity(a, &ia) && Identity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// A move cannot cross volumes in one step: copy beside the target, then
// let the copy take the target's name.
void CopyAcross(const std::string& saved, const std::string& target, PictureRemover removeSaved) {
    char temp[MAX_PATH];
    if (GetTempFileNameA(DirectoryOf(target).c_str(), "wcm", 0, temp) == 0) Fail("cannot create a file beside", target);
    if (!CopyFileA(saved.c_str(), temp, FALSE) ||
        !MoveFileExA(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileA(temp);
        SetLastError(error);
        Fail("cannot copy the picture to", target);
    }
    // The picture is in place: the move is done even when its original
    // cannot be removed (it then stays where the host saved it).
    removeSaved(saved);
}

}  // namespace

bool RemovePicture(const std::string& name) { return DeleteFileA(name.c_str()) != 0; }

void ReplaceWithPicture(const std::string& saved, const std::string& target, PictureRemover removeSaved) {
    if (SameFile(saved, target)) return;
    if (MoveFileExA(saved.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) Fail("cannot move the picture to", target);
    CopyAcross(saved, target, removeSaved);
}

}  // namespace quenby::tool
