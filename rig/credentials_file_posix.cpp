#include "rig/credentials_file.h"

#include "base/scoped_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::rig {
namespace {

using base::posix::ScopedFd;

// Far more than a controller's credentials for hundreds of nodes; a larger
// file is not ours.
constexpr off_t kMaxFileBytes = 1 << 20;

std::string SystemWords(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadPrivateFile(const std::string& path, std::string* content, std::string* error) {
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        *error = SystemWords("cannot open", path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *error = SystemWords("cannot look at", path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + " is not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = path + " can be read or written by others than its owner (mode " + mode + "); chmod 600 it";
        return false;
    }
    if (st.st_size > kMaxFileBytes) {
        *error = path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    content->clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = SystemWords("cannot read", path);
            return false;
        }
        if (n == 0) break;
        content->append(buffer, static_cast<std::size_t>(n));
        if (content->size() > static_cast<std::size_t>(kMaxFileBytes)) {
            *error = path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return false;
        }
    }
    return true;
}

WriteStatus WriteNewFile(const std::string& path, const std::string& content, Readers readers, std::string* error) {
    mode_t mode = readers == Readers::Owner ? 0600 : 0644;
    // O_EXCL also refuses a link standing there, dangling or not: nothing
    // is written through one.
    ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid()) {
        if (errno == EEXIST) {
            *error = path + " exists already";
            return WriteStatus::Exists;
        }
        *error = SystemWords("cannot create", path);
        return WriteStatus::Failed;
    }
    // The umask may only have taken bits away; the mode is set whole all the same.
    bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    if (written) {
        int fdNumber = fd.release();
        written = ::close(fdNumber) == 0;
    }
    if (!written) {
        *error = SystemWords("cannot write", path);
        fd.reset();
        ::unlink(path.c_str());
        return WriteStatus::Failed;
    }
    return WriteStatus::Written;
}

}  // namespace quenby::rig
