#include "rig/credentials_file.h"

#include "base/scoped_handle.h"
#include "base/win32.h"

namespace quenby::rig {
namespace {

using base::win32::ScopedHandle;

constexpr DWORD kMaxFileBytes = 1 << 20;

std::string SystemWords(const std::string& what, const std::string& path, DWORD code) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return what + " " + path + ": " + (n > 0 ? std::string(text) : "error " + std::to_string(code));
}

}  // namespace

// Windows keeps who may read a file in its folder's inherited access list
// (a user's profile is the user's alone), not in a mode to check here.
bool ReadPrivateFile(const std::string& path, std::string* content, std::string* error) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        *error = SystemWords("cannot open", path, GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = path + " is not a regular file";
        return false;
    }
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxFileBytes) {
        *error = path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    content->clear();
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
            *error = SystemWords("cannot read", path, GetLastError());
            return false;
        }
        if (n == 0) break;
        content->append(buffer, n);
        if (content->size() > kMaxFileBytes) {
            *error = path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return false;
        }
    }
    return true;
}

WriteStatus WriteNewFile(const std::string& path, const std::string& content, Readers, std::string* error) {
    ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            *error = path + " exists already";
            return WriteStatus::Exists;
        }
        *error = SystemWords("cannot create", path, code);
        return WriteStatus::Failed;
    }
    DWORD written = 0;
    bool ok = WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(file.get());
    DWORD code = GetLastError();
    file.reset();
    if (!ok) {
        *error = SystemWords("cannot write", path, code);
        DeleteFileA(path.c_str());
        return WriteStatus::Failed;
    }
    return WriteStatus::Written;
}

}  // namespace quenby::rig
