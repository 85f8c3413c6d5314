/*
 * Creates a file exclusively, writes and syncs it, and unlinks it again when a step after the
 * creation fails.
 */
#include "host/new_file.h"

#include "base/scoped_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quenby::host {
namespace {

bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted before any byte went out, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take fewer bytes than asked; the next turn resumes after them.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

NewFile WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    // O_EXCL checks and creates in one step, so an existing file is never truncated, and the
    // unlink below is reached only after this call made the file.
    base::posix::ScopedFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) return errno == EEXIST ? NewFile::kExists : NewFile::kFailed;
    bool whole = WriteAll(file.get(), bytes) && fsync(file.get()) == 0;
    // (Closed once, whatever close says: a second try could close another's descriptor.)
    whole = close(file.release()) == 0 && whole;
    if (whole) return NewFile::kWritten;
    unlink(path.c_str());
    return NewFile::kFailed;
}

}  // namespace quenby::host
