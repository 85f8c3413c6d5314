#include "base/private_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::base::posix {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// XDG_RUNTIME_DIR counts only as the XDG rules define it: a directory of
// the user's own that nobody else may change. Anything else (unset, relative,
// somebody else's, open to writers) falls back to /tmp, which is sticky:
// there nobody but us can rename or replace our directory.
RuntimeDirVerdict JudgeRuntimeDir(const struct stat& st, uid_t uid) {
    if (!S_ISDIR(st.st_mode)) return RuntimeDirVerdict::NotADirectory;
    if (st.st_uid != uid) return RuntimeDirVerdict::NotOwned;
    if ((st.st_mode & 022) != 0) return RuntimeDirVerdict::OpenToWriters;
    return RuntimeDirVerdict::Trusted;
}

bool IsTrustedRuntime(const struct stat& st, uid_t uid) {
    return JudgeRuntimeDir(st, uid) == RuntimeDirVerdict::Trusted;
}

bool IsPrivate(int fd, uid_t uid) {
    struct stat st {};
    return fstat(fd, &st) == 0 && JudgeNamespace(st, uid) == NamespaceVerdict::Private;
}

bool ParseLeaf(const char* leaf, const char* prefix, std::uint32_t* handle) {
    const std::size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(leaf, prefix, prefixLength) != 0 || std::strlen(leaf) != prefixLength + 8) return false;
    std::uint32_t value = 0;
    for (const char* p = leaf + prefixLength; *p != '\0'; ++p) {
        char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    *handle = value;
    return true;
}

}  // namespace

NamespaceParent ChooseNamespaceParent(uid_t uid) {
    NamespaceParent parent;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr) parent.runtimeValue = runtime;
    if (runtime == nullptr) {
        parent.runtime = RuntimeDirVerdict::Unset;
    } else if (runtime[0] != '/') {
        parent.runtime = RuntimeDirVerdict::NotAbsolute;
    } else {
        ScopedFd fd(open(runtime, kDirFlags));
        struct stat st {};
        if (!fd.valid() || fstat(fd.get(), &st) != 0) {
            parent.runtime = RuntimeDirVerdict::CannotOpen;
            parent.runtimeError = errno;
        } else {
            parent.runtime = JudgeRuntimeDir(st, uid);
            parent.runtimeOwner = st.st_uid;
            parent.runtimeMode = st.st_mode & 07777;
        }
        if (parent.runtime == RuntimeDirVerdict::Trusted) {
            parent.fd = std::move(fd);
            parent.path = runtime;
            parent.leaf = kNamespaceLeaf;
            return parent;
        }
    }
    parent.fd = ScopedFd(open("/tmp", kDirFlags));
    parent.path = "/tmp";
    parent.leaf = std::string(kNamespaceLeaf) + "-" + std::to_string(uid);
    return parent;
}

// Accepts the directory only as a real directory owned by us and closed to
// everybody else; whoever asks opened it without following a symbolic link.
NamespaceVerdict JudgeNamespace(const struct stat& st, uid_t uid) {
    if (!S_ISDIR(st.st_mode)) return NamespaceVerdict::NotADirectory;
    if (st.st_uid != uid) return NamespaceVerdict::NotOwned;
    if ((st.st_mode & 077) != 0) return NamespaceVerdict::OpenToOthers;
    return NamespaceVerdict::Private;
}

std::string BlockLeaf(const char* name) { return std::string("block.") + name; }

std::string LockLeaf(const char* name) { return std::string("lock.") + name; }

std::string WindowLeaf(std::uint32_t handle) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "win.%08x", static_cast<unsigned>(handle));
    return leaf;
}

std::string HungLeaf(std::uint32_t handle) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "hung.%08x", static_cast<unsigned>(handle));
    return leaf;
}

bool ParseWindowLeaf(const char* leaf, std::uint32_t* handle) { return ParseLeaf(leaf, "win.", handle); }

bool ParseHungLeaf(const char* leaf, std::uint32_t* handle) { return ParseLeaf(leaf, "hung.", handle); }

std::string NamespacePath() {
    NamespaceParent parent = ChooseNamespaceParent(geteuid());
    return parent.path + "/" + parent.leaf;
}

PrivateNamespace PrivateNamespace::Open() {
    PrivateNamespace ns;
    uid_t real = 0, uid = 0, saved = 0;
    getresuid(&real, &uid, &saved);
    ns.uid_ = uid;
    ns.realUserDiffers_ = real != uid;
    // The common case, in three calls: the directory exists, and it and the
    // directory that holds it now pass the checks (whatever the names led
    // to, the descriptor is what is checked and used). Any doubt takes the
    // full way below, which decides afresh.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        const std::string path = std::string(runtime) + "/" + kNamespaceLeaf;
        ScopedFd fd(open(path.c_str(), kDirFlags | O_NOFOLLOW));
        struct stat parent {};
        if (fd.valid() && IsPrivate(fd.get(), uid) && fstatat(fd.get(), "..", &parent, 0) == 0 &&
            IsTrustedRuntime(parent, uid)) {
            ns.fd_ = std::move(fd);
            return ns;
        }
    }
    NamespaceParent parent = ChooseNamespaceParent(uid);
    if (!parent.fd.valid()) return ns;
    const char* leaf = parent.leaf.c_str();
    ScopedFd fd(openat(parent.fd.get(), leaf, kDirFlags | O_NOFOLLOW));
    // Another caller may create it at the same moment: EEXIST is success too.
    if (!fd.valid() && errno == ENOENT && (mkdirat(parent.fd.get(), leaf, 0700) == 0 || errno == EEXIST)) {
        fd = ScopedFd(openat(parent.fd.get(), leaf, kDirFlags | O_NOFOLLOW));
    }
    if (fd.valid() && IsPrivate(fd.get(), uid)) ns.fd_ = std::move(fd);
    return ns;
}

PrivateNamespace PrivateNamespace::Share(int dirFd, uid_t uid, bool realUserDiffers) {
    PrivateNamespace ns;
    ns.fd_ = ScopedFd(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    ns.uid_ = uid;
    ns.realUserDiffers_ = realUserDiffers;
    return ns;
}

bool PathInside(int dirFd, const std::string& leaf, char* out, unsigned outSize) {
    // Through the descriptor: the name of the directory is never walked
    // again. (thread-self: /proc/self stops resolving once the main thread
    // has ended, while other threads may still call.)
    int n = std::snprintf(out, outSize, "/proc/thread-self/fd/%d/%s", dirFd, leaf.c_str());
    return n > 0 && static_cast<unsigned>(n) < outSize;
}

bool IsPlainName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
    std::size_t n = 0;
    for (const char* p = name; *p != '\0'; ++p, ++n) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '/' || n >= 60) return false;
    }
    return true;
}

}  // namespace quenby::base::posix
