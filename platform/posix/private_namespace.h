// The directory that holds every object of the POSIX backend: private to
// the user, so that only the user's own processes can reach the block or
// a window.
#pragma once

namespace quenby::platform::posix {

// An open descriptor of the checked namespace directory.
class PrivateNamespace {
public:
    PrivateNamespace();
    ~PrivateNamespace();
    PrivateNamespace(const PrivateNamespace&) = delete;
    PrivateNamespace& operator=(const PrivateNamespace&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over to the caller, who must close it.
    int Release();

    // A path to `leaf` inside the directory: its own name when that is short
    // enough for a socket address, else one through the open descriptor.
    bool PathOf(const char* leaf, char* out, unsigned outSize) const;

private:
    int fd_ = -1;
    char path_[4096] = {};
};

// A path that reaches `leaf` inside the directory open as `dirFd`, without
// naming the directory again (so it cannot be swapped underneath us).
// Returns false when the result does not fit.
bool PathInside(int dirFd, const char* leaf, char* out, unsigned outSize);

// Object names become file names: only a plain, short name is accepted.
bool IsPlainName(const char* name);

}  // namespace quenby::platform::posix
