#include "tool/picture_file.h"

#include "platform/posix/scoped_fd.h"
#include "common/posix_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::tool {
namespace {

using platform::posix::ScopedFd;

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    throw FileError(what + " '" + name + "': " + std::strerror(errno));
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename cannot cross file systems: copy into a temporary file beside the
// target, make it durable, then let it take the target's name in one step.
void CopyAcross(const std::string& saved, const std::string& target, PictureRemover removeSaved) {
    ScopedFd source(open(saved.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) Fail("cannot open", saved);
    struct stat st {};
    if (fstat(source.get(), &st) != 0) Fail("cannot examine", saved);

    std::string temp = DirectoryOf(target) + "/.webcam-XXXXXX";
    ScopedFd copy(mkstemp(&temp[0]));
    if (copy.get() < 0) Fail("cannot create a file beside", target);
    common::KeepMode(copy.get(), st.st_mode & 0777);
    bool ok = common::CopyContents(source.get(), copy.get()) && fsync(copy.get()) == 0;
    ok = close(copy.release()) == 0 && ok;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        int saved_errno = errno;
        unlink(temp.c_str());
        errno = saved_errno;
        Fail("cannot copy the picture to", target);
    }
    // The picture is in place: the move is done even when its original
    // cannot be removed (it then stays where the host saved it).
    removeSaved(saved);
}

}  // namespace

bool RemovePicture(const std::string& name) { return unlink(name.c_str()) == 0; }

void ReplaceWithPicture(const std::string& saved, const std::string& target, PictureRemover removeSaved) {
    if (SameFile(saved, target)) return;
    if (rename(saved.c_str(), target.c_str()) == 0) return;
    if (errno != EXDEV) Fail("cannot move the picture to", target);
    CopyAcross(saved, target, removeSaved);
}

}  // namespace quenby::tool
