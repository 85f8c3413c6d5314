/*
 * Does the file steps of filing with POSIX calls: taking a free name, making a second name or copy
 * in a folder, and renaming over an old file. PlaceNoReplace goes from the strongest call to the
 * weakest, renameat2, then link and unlink, then an empty claim file and rename, and stops at the
 * first clear answer. Where link cannot serve, SecondNameIn falls back on CopyInto, whose copy
 * lies in the target folder so that a later rename stays on one file system. Messages are built
 * from errno, so they come before any cleanup that could change it.
 */
#include "common/lapse/frame_file.h"

#include "platform/posix/scoped_fd.h"
#include "common/posix_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::lapse {
namespace {

using platform::posix::ScopedFd;

std::string Problem(const std::string& what, const std::string& name) {
    return what + " '" + name + "': " + std::strerror(errno);
}

std::string MoveProblem(const std::string& from, const std::string& to) {
    return "cannot move '" + from + "' to '" + to + "': " + std::strerror(errno);
}

// No hard links on this file system (or not for this file).
bool CannotLink(int error) {
    // EMLINK concerns the one file, which has as many links as it may; the other codes say that
    // links are not supported or not permitted.
    return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// A name of our own in `dir` that no file has now.
std::string FreshName(const std::string& dir) {
    std::string name = dir + "/.lapse-XXXXXX";
    ScopedFd fd(mkstemp(&name[0]));
    if (fd.get() < 0) return {};
    // link() refuses a name that exists, so the file mkstemp made has to go first. Another process
    // may take the name in between; SecondNameIn then sees EEXIST and tries a new one.
    unlink(name.c_str());
    return name;
}

// Where a file system has no hard links: claim the name with an empty file
// of our own, which only we then replace.
Placed ClaimThenRename(const std::string& from, const std::string& to, std::string* error) {
    // O_EXCL makes the check and the creation one step, so of two writers only one gets the name
    // and the other sees Taken.
    ScopedFd claim(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (claim.get() < 0) {
        if (errno == EEXIST) return Placed::Taken;
        *error = Problem("cannot create", to);
        return Placed::Failed;
    }
    claim.reset();
    if (rename(from.c_str(), to.c_str()) == 0) return Placed::Done;
    // unlink can overwrite errno, which MoveProblem still reads. The claim is removed so that the
    // name is free again, also for a later try after OtherDevice.
    int failure = errno;
    unlink(to.c_str());
    errno = failure;
    if (failure == EXDEV) return Placed::OtherDevice;
    *error = MoveProblem(from, to);
    return Placed::Failed;
}

}  // namespace

Placed PlaceNoReplace(const std::string& from, const std::string& to, std::string* error) {
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Placed::Done;
    if (errno == EEXIST) return Placed::Taken;
    if (errno == EXDEV) return Placed::OtherDevice;
    // Other errors may only mean that this file system cannot do it.
#endif
    if (link(from.c_str(), to.c_str()) == 0) {
        // The picture already has its new name, so a failed unlink is still Done; `error` then
        // only tells that the old name stays.
        if (unlink(from.c_str()) != 0) *error = Problem("filed, but cannot remove", from);
        return Placed::Done;
    }
    if (errno == EEXIST) return Placed::Taken;
    if (errno == EXDEV) return Placed::OtherDevice;
    if (CannotLink(errno)) return ClaimThenRename(from, to, error);
    *error = MoveProblem(from, to);
    return Placed::Failed;
}

std::string CopyInto(const std::string& from, const std::string& dir, std::string* error) {
    ScopedFd source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (source.get() < 0 || fstat(source.get(), &st) != 0) {
        *error = Problem("cannot read", from);
        return {};
    }
    std::string name = dir + "/.lapse-XXXXXX";
    ScopedFd copy(mkstemp(&name[0]));
    if (copy.get() < 0) {
        *error = Problem("cannot create a file in", dir);
        return {};
    }
    // mkstemp creates its file with mode 0600, so the permission bits of the source are passed on.
    common::KeepMode(copy.get(), st.st_mode & 0777);
    // The contents are synced before the caller gives the copy its final name; otherwise a crash
    // could leave that name on an incomplete picture.
    bool ok = common::CopyContents(source.get(), copy.get()) && fsync(copy.get()) == 0;
    // close stands first so that it runs after a failed copy too. Its result counts, since a write
    // error may show only there.
    ok = close(copy.release()) == 0 && ok;
    if (!ok) {
        *error = Problem("cannot copy the picture to", name);
        unlink(name.c_str());
        return {};
    }
    return name;
}

std::string SecondNameIn(const std::string& from, const std::string& dir, std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = FreshName(dir);
        if (name.empty()) break;
        if (link(from.c_str(), name.c_str()) == 0) return name;
        if (errno == EEXIST) continue;
        if (errno == EXDEV || CannotLink(errno)) return CopyInto(from, dir, error);
        *error = Problem("cannot link", from);
        return {};
    }
    *error = Problem("cannot create a file in", dir);
    return {};
}

bool ReplaceWith(const std::string& from, const std::string& to, std::string* error) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *error = Problem("cannot replace", to);
    return false;
}

bool RemoveFile(const std::string& path, std::string* error) {
    if (unlink(path.c_str()) == 0) return true;
    *error = Problem("cannot remove", path);
    return false;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    // lstat does not follow links, so a symbolic link differs from its target. Inode numbers are
    // unique only within a device, hence both are compared; a missing file equals nothing.
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace quenby::lapse
