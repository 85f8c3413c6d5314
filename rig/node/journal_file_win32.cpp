/*
 * Keeps the journal on one Windows file handle whose share mode keeps other writers out. Open
 * reads the file through a local handle and passes it to handle_ only at the end, so Truncate and
 * Append need a successful Open before them. Both set the file position themselves and flush
 * before they report success.
 */
#include "rig/node/journal_file.h"

#include "base/scoped_handle.h"

namespace quenby::rig::node {

struct JournalFile::Handle {
    base::win32::ScopedHandle file;
};

namespace {

std::string Problem(const char* what, const std::string& path) {
    return std::string("cannot ") + what + " the shot journal '" + path + "': Windows error " +
           std::to_string(GetLastError());
}

}  // namespace

JournalFile::JournalFile() : handle_(std::make_unique<Handle>()) {}
JournalFile::~JournalFile() = default;

bool JournalFile::Open(const std::string& path, std::string* contents, std::string* error) {
    path_ = path;
    // No sharing for writing: a second node on the same folder would
    // interleave its records with ours.
    base::win32::ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        *error = Problem("open", path);
        return false;
    }
    contents->clear();
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            *error = Problem("read", path);
            return false;
        }
        // At the end of a file ReadFile succeeds with 0 bytes, so this is the normal way out and
        // not an error.
        if (got == 0) break;
        contents->append(buffer, got);
    }
    handle_->file = std::move(file);
    return true;
}

bool JournalFile::Truncate(std::uint64_t length, std::string* error) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile cuts at the current position, so the pointer has to be moved to length first.
    if (!SetFilePointerEx(handle_->file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_->file.get()) ||
        !FlushFileBuffers(handle_->file.get())) {
        *error = Problem("repair", path_);
        return false;
    }
    return true;
}

bool JournalFile::Append(const std::string& text, std::string* error) {
    LARGE_INTEGER none;
    none.QuadPart = 0;
    // The handle has no append mode, so the position is put at the end before each record.
    if (!SetFilePointerEx(handle_->file.get(), none, nullptr, FILE_END)) {
        *error = Problem("write", path_);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        if (!WriteFile(handle_->file.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &put,
                       nullptr) ||
            put == 0) {
            *error = Problem("write", path_);
            return false;
        }
        // WriteFile moves the file position by itself; only the offset into text is kept here. A
        // write of 0 bytes was treated as a failure above, as the loop would otherwise not
        // advance.
        done += put;
    }
    if (!FlushFileBuffers(handle_->file.get())) {
        *error = Problem("write", path_);
        return false;
    }
    return true;
}

}  // namespace quenby::rig::node
