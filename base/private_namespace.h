// The directory that holds every object of the POSIX backend: private to
// the user, so that only the user's own processes can reach the block or
// a window. Every step after the check goes through the checked directory's
// descriptor, never through its name again, so that renaming a parent
// cannot redirect anything.
#pragma once

#include "base/scoped_fd.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace quenby::base::posix {

// The names the backend gives its objects inside the namespace. Tests and
// benchmarks ask these rather than spell the names out.
constexpr const char* kNamespaceLeaf = "quenby-ipc";
std::string BlockLeaf(const char* name);
std::string WindowLeaf(std::uint32_t handle);
// A window that left a sender waiting past the limit is marked so.
std::string HungLeaf(std::uint32_t handle);
// A named lock (NamedLock) while somebody holds it.
std::string LockLeaf(const char* name);
bool ParseWindowLeaf(const char* leaf, std::uint32_t* handle);
bool ParseHungLeaf(const char* leaf, std::uint32_t* handle);

// What XDG_RUNTIME_DIR is found to be: only a trusted one holds the namespace.
enum class RuntimeDirVerdict { Trusted, Unset, NotAbsolute, CannotOpen, NotADirectory, NotOwned, OpenToWriters };

// The directory that holds the namespace, chosen by the rules below and
// open, with why it was chosen.
struct NamespaceParent {
    ScopedFd fd;  // invalid when even /tmp cannot be opened
    std::string path;
    std::string leaf;
    RuntimeDirVerdict runtime = RuntimeDirVerdict::Unset;
    std::string runtimeValue;  // XDG_RUNTIME_DIR as it was read
    int runtimeError = 0;      // errno, for CannotOpen
    uid_t runtimeOwner = 0;    // for NotOwned
    mode_t runtimeMode = 0;    // for OpenToWriters
};
NamespaceParent ChooseNamespaceParent(uid_t uid);

// Whether a namespace directory, as fstat shows it, is one the backend
// uses: a directory of the user's own that nobody else may reach.
enum class NamespaceVerdict { Private, NotADirectory, NotOwned, OpenToOthers };
NamespaceVerdict JudgeNamespace(const struct stat& st, uid_t uid);

// Where the namespace directory lives: under XDG_RUNTIME_DIR when that is
// the user's own and closed to others, otherwise a per-user directory in
// /tmp. Used to find it by name (tests, benchmarks), never to reach it.
std::string NamespacePath();

// An open descriptor of the checked namespace directory.
class PrivateNamespace {
public:
    // Opens (creating if needed) and checks the directory.
    static PrivateNamespace Open();
    // Another descriptor of a namespace opened and checked before, which
    // its holder still holds; invalid when none can be had.
    static PrivateNamespace Share(int dirFd, uid_t uid, bool realUserDiffers);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    ScopedFd TakeFd() { return std::move(fd_); }
    // The effective user, whose namespace this is, and whether the real
    // user is another (a set-user-ID program); both asked once per open.
    uid_t uid() const { return uid_; }
    bool realUserDiffers() const { return realUserDiffers_; }

private:
    ScopedFd fd_;
    uid_t uid_ = 0;
    bool realUserDiffers_ = false;
};

// A socket address for `leaf` inside the directory open as `dirFd`, through
// the descriptor itself. Returns false when it does not fit.
bool PathInside(int dirFd, const std::string& leaf, char* out, unsigned outSize);

// Object names become file names: only a plain, short name is accepted.
bool IsPlainName(const char* name);

}  // namespace quenby::base::posix
