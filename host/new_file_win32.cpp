#include "host/new_file.h"

#include "platform/win32/scoped_handle.h"

#include <algorithm>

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

}  // namespace

NewFile WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    platform::win32::ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return GetLastError() == ERROR_FILE_EXISTS ? NewFile::kExists : NewFile::kFailed;
    bool whole = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
    whole = CloseHandle(file.release()) && whole;
    if (whole) return NewFile::kWritten;
    DeleteFileA(path.c_str());
    return NewFile::kFailed;
}

}  // namespace quenby::host
