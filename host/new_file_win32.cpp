#include "host/new_file.h"

#include "base/scoped_handle.h"

#include <algorithm>
#include <string>

namespace quenby::host {
namespace {

bool WriteAll(HANDLE file, const std::vector<unsigned char>& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// The path as the wide API takes it. A full path of MAX_PATH or more (an
// output directory of 260 bytes and a picture's name in it) only goes
// through with the \\?\ prefix, which the ANSI calls do not take.
std::wstring WidePath(const std::string& path) {
    int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
    wide.pop_back();
    const bool driveAbsolute = wide.size() > 2 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/');
    if (wide.size() >= MAX_PATH && driveAbsolute) {
        for (wchar_t& c : wide) {
            if (c == L'/') c = L'\\';
        }
        wide.insert(0, L"\\\\?\\");
    }
    return wide;
}

}  // namespace

NewFile WriteNewFile(const std::string& narrow, const std::vector<unsigned char>& bytes) {
    const std::wstring path = WidePath(narrow);
    if (path.empty()) return NewFile::kFailed;
    base::win32::ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return GetLastError() == ERROR_FILE_EXISTS ? NewFile::kExists : NewFile::kFailed;
    bool whole = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
    whole = CloseHandle(file.release()) && whole;
    if (whole) return NewFile::kWritten;
    DeleteFileW(path.c_str());
    return NewFile::kFailed;
}

}  // namespace quenby::host
