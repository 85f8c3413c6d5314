#include "common/publish_file.h"

#include "common/narrow_path.h"
#include "common/posix_io.h"
#include "common/publish_steps.h"
#include "base/scoped_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::common {

using base::posix::ScopedFd;

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace publish {
namespace {

Kind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::Regular;
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISFIFO(mode)) return Kind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return Kind::Device;
    if (S_ISSOCK(mode)) return Kind::Socket;
    if (S_ISLNK(mode)) return Kind::Link;
    return Kind::Other;
}

std::string MoveProblem(const std::string& from, const std::string& to) {
    return "cannot move '" + from + "' to '" + to + "': " + std::strerror(errno);
}

// No hard links on this file system (or not for this file).
bool CannotLink(int error) {
    return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// A file of our own in `dir` under a fresh name, made so that nothing
// already there (a link either) is opened.
ScopedFd FreshFile(const std::string& dir, const std::string& stem, std::string* name) {
    *name = JoinPath(dir, "." + stem + "-XXXXXX");
    return ScopedFd(mkostemp(&(*name)[0], O_CLOEXEC));
}

// Where a file system has no hard links: claim the name with an empty file
// of our own, which only we then replace.
Placed ClaimThenRename(const std::string& from, const std::string& to, std::string* error) {
    ScopedFd claim(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!claim.valid()) {
        if (errno == EEXIST) return Placed::Taken;
        *error = SystemProblem("cannot create", to);
        return Placed::Failed;
    }
    claim.reset();
    if (rename(from.c_str(), to.c_str()) == 0) return Placed::Done;
    int failure = errno;
    unlink(to.c_str());
    errno = failure;
    if (failure == EXDEV) return Placed::OtherDevice;
    *error = MoveProblem(from, to);
    return Placed::Failed;
}

// The regular file at `from` itself, open for reading; `kind` says what it
// was when it is not one. Not through a link, and without waiting for a
// writer should a FIFO have taken the file's place since it was looked at
// (O_NONBLOCK changes nothing for the regular file then read).
ScopedFd OpenRegular(const std::string& from, struct stat* st, Kind* kind, std::string* error) {
    ScopedFd source(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid() && errno == ELOOP) {
        *kind = Kind::Link;
    } else if (!source.valid() || fstat(source.get(), st) != 0) {
        *error = SystemProblem("cannot read", from);
        source.reset();
    } else {
        *kind = KindOf(st->st_mode);
        if (*kind != Kind::Regular) source.reset();
    }
    return source;
}

}  // namespace

bool Examine(const std::string& path, Kind* kind, std::string* error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        *error = SystemProblem("cannot examine", path);
        return false;
    }
    *kind = KindOf(st.st_mode);
    return true;
}

Placed RenameOver(const std::string& from, const std::string& to, std::string* error) {
    if (rename(from.c_str(), to.c_str()) == 0) return Placed::Done;
    Placed placed = errno == EXDEV ? Placed::OtherDevice : Placed::Failed;
    *error = MoveProblem(from, to);
    return placed;
}

Placed PlaceNoReplace(const std::string& from, const std::string& to, std::string* error) {
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Placed::Done;
    if (errno == EEXIST) return Placed::Taken;
    if (errno == EXDEV) return Placed::OtherDevice;
    // Other errors may only mean that this file system cannot do it.
#endif
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) != 0) *error = SystemProblem("cannot remove", from);
        return Placed::Done;
    }
    if (errno == EEXIST) return Placed::Taken;
    if (errno == EXDEV) return Placed::OtherDevice;
    if (CannotLink(errno)) return ClaimThenRename(from, to, error);
    *error = MoveProblem(from, to);
    return Placed::Failed;
}

Placed LinkInto(const std::string& from, const std::string& dir, const std::string& stem, std::string* name,
                std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The fresh file only reserves a name no one else takes meanwhile.
        if (!FreshFile(dir, stem, name).valid()) break;
        unlink(name->c_str());
        if (link(from.c_str(), name->c_str()) == 0) return Placed::Done;
        if (errno == EEXIST) continue;
        if (errno == EXDEV || CannotLink(errno)) return Placed::OtherDevice;
        *error = SystemProblem("cannot link", from);
        return Placed::Failed;
    }
    *error = SystemProblem("cannot create a file in", dir);
    return Placed::Failed;
}

std::string CopyInto(const std::string& from, const std::string& dir, const std::string& stem, Kind* kind,
                     std::string* error) {
    struct stat st {};
    ScopedFd source = OpenRegular(from, &st, kind, error);
    if (!source.valid()) return {};
    std::string name;
    ScopedFd copy = FreshFile(dir, stem, &name);
    if (!copy.valid()) {
        *error = SystemProblem("cannot create a file in", dir);
        return {};
    }
    KeepMode(copy.get(), st.st_mode & 0777);
    bool ok = CopyContents(source.get(), copy.get()) && fsync(copy.get()) == 0;
    ok = close(copy.release()) == 0 && ok;
    if (ok) return name;
    *error = SystemProblem("cannot copy the picture to", name);
    unlink(name.c_str());
    return {};
}

std::string SystemProblem(const std::string& what, const std::string& name) {
    return what + " '" + name + "': " + std::strerror(errno);
}

}  // namespace publish
}  // namespace quenby::common
