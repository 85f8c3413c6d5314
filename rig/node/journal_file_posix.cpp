/*
 * Keeps the journal on one descriptor, opened in append mode and locked against a second node.
 * Open works on a local descriptor and hands it to handle_ only when the whole file has been read;
 * Truncate and Append then use it, so Open must have succeeded first. Both report success only
 * after fsync.
 */
#include "rig/node/journal_file.h"

#include "base/scoped_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::rig::node {

struct JournalFile::Handle {
    base::posix::ScopedFd fd;
};

namespace {

// Takes the reason from errno, so it belongs directly after the call that failed.
std::string Problem(const char* what, const std::string& path) {
    return std::string("cannot ") + what + " the shot journal '" + path + "': " + std::strerror(errno);
}

}  // namespace

JournalFile::JournalFile() : handle_(std::make_unique<Handle>()) {}
JournalFile::~JournalFile() = default;

bool JournalFile::Open(const std::string& path, std::string* contents, std::string* error) {
    path_ = path;
    // O_APPEND puts each write at the current end of the file, also after Truncate has cut it.
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    base::posix::ScopedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        *error = Problem("open", path);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "the shot journal '" + path + "' is not a regular file";
        return false;
    }
    // One node to a folder: a second one would not know the ids the first
    // fired (it reads the journal once), and would fire them again.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? "the shot journal '" + path + "' is in use by another node"
                                      : Problem("lock", path);
        return false;
    }
    contents->clear();
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = Problem("read", path);
            return false;
        }
        if (got == 0) break;
        contents->append(buffer, static_cast<std::size_t>(got));
    }
    // The lock goes with the open file, so it stays held for as long as handle_ keeps this
    // descriptor.
    handle_->fd = std::move(fd);
    return true;
}

bool JournalFile::Truncate(std::uint64_t length, std::string* error) {
    if (::ftruncate(handle_->fd.get(), static_cast<off_t>(length)) != 0 || ::fsync(handle_->fd.get()) != 0) {
        *error = Problem("repair", path_);
        return false;
    }
    return true;
}

bool JournalFile::Append(const std::string& text, std::string* error) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(handle_->fd.get(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *error = Problem("write", path_);
            return false;
        }
        // A write may take only part of the text: if 60 of 100 bytes went out, the next turn
        // starts at byte 60 with 40 left.
        done += static_cast<std::size_t>(put);
    }
    // write alone may leave the data in the system's cache, where a power cut would lose it.
    if (::fsync(handle_->fd.get()) != 0) {
        *error = Problem("write", path_);
        return false;
    }
    return true;
}

}  // namespace quenby::rig::node
