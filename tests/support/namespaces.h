// What a machine may do to a program, made for a test by Linux namespaces:
// a file system with no room left, clocks other than ours. Windows has no
// such namespaces: there each says why it cannot be made.
#pragma once

#include "tests/support/test_world.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quenby::testing {

// A tiny file system filled to its last byte, mounted over a scratch
// directory for this thread and the programs it starts from now on, and
// for nobody else. Making it moves the thread into a mount namespace of
// its own (and, without root, a user namespace of its own), for good.
class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Empty when the disk is there; otherwise why it could not be made.
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string str() const { return dir_.str(); }
    // Names of what it holds besides the file that fills it.
    std::vector<std::string> Entries() const;

private:
    ScratchDir dir_;
    bool mounted_ = false;  // (before why_, which sets it)
    std::string why_;
};

// The words that start a program (put its path and arguments after them)
// in a time namespace whose monotonic and boot clocks run `offsetSeconds`
// ahead of ours, as a container's do after it was restored on another
// machine. Empty, with `why` set, where that cannot be done here.
std::vector<std::string> InOtherTimeNamespace(int offsetSeconds, std::string* why);

}  // namespace quenby::testing
