#include "tests/support/namespaces.h"

#include "base/scoped_fd.h"
#include "tests/support/run_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace quenby::testing {
namespace {

namespace fs = std::filesystem;
using base::posix::ScopedFd;

constexpr char kFiller[] = "filler";

bool WriteTo(const char* file, const std::string& text) {
    ScopedFd fd(open(file, O_WRONLY | O_CLOEXEC));
    return fd.valid() && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Seconds since boot on the boot clock of whoever reads /proc/uptime.
double UptimeSeconds(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::string();
}

// Mounts a tmpfs over `dir` for this thread alone and fills it; empty
// when done, else what failed.
std::string MakeFullDisk(const fs::path& dir, bool* mounted) {
    auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) return failed("cannot have a mount namespace of our own (unshare)");
    } else {
        const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return failed("not root, and no user and mount namespace of our own (unshare)");
        }
        if (!WriteTo("/proc/self/setgroups", "deny") || !WriteTo("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !WriteTo("/proc/self/gid_map", gid + " " + gid + " 1")) {
            return failed("cannot map our user into the new user namespace");
        }
    }
    // What we mount must not show in the namespace we came from.
    // (Source and type play no part here; named all the same for checkers.)
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot keep our mounts private");
    if (mount("quenby-full-disk", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
        return failed("cannot mount a tmpfs");
    }
    *mounted = true;
    ScopedFd filler(open((dir / kFiller).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!filler.valid()) return failed("cannot make the file that fills the disk");
    const std::vector<char> block(4096, 'f');
    while (write(filler.get(), block.data(), block.size()) > 0) {
    }
    if (errno != ENOSPC) return failed("filling the disk did not end with a full disk");
    return std::string();
}

}  // namespace

FullDisk::FullDisk() : why_(MakeFullDisk(dir_.path(), &mounted_)) {}

FullDisk::~FullDisk() {
    if (mounted_) umount2(str().c_str(), MNT_DETACH);
}

std::vector<std::string> FullDisk::Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path(), ec)) {
        if (entry.path().filename() != kFiller) names.push_back(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> InOtherTimeNamespace(int offsetSeconds, std::string* why) {
    const std::string unshare = FindInPath("unshare");
    if (unshare.empty()) {
        *why = "unshare (util-linux) is not installed";
        return {};
    }
    std::ifstream ours("/proc/uptime");
    std::string uptime;
    std::getline(ours, uptime);
    const double ourUptime = UptimeSeconds(uptime);
    const std::string offset = std::to_string(offsetSeconds);
    // As root a time namespace is ours to make; otherwise a user namespace
    // of our own may allow it. The program runs in it without a fork, so
    // that signals reach it straight.
    const std::vector<std::vector<std::string>> ways = {
        {unshare, "--time", "--monotonic", offset, "--boottime", offset},
        {unshare, "--user", "--map-current-user", "--time", "--monotonic", offset, "--boottime", offset},
    };
    why->clear();
    for (const std::vector<std::string>& way : ways) {
        std::vector<std::string> args(way.begin() + 1, way.end());
        args.insert(args.end(), {"cat", "/proc/uptime"});
        const ProgramResult probe = RunProgram(way[0], args);
        // The program must really see the clocks moved (an older kernel
        // moves only the children of a program started there).
        if (probe.status == 0 && UptimeSeconds(probe.out) >= ourUptime + offsetSeconds - 60) return way;
        *why += (why->empty() ? "" : "; ") + unshare + " " + args[0] + " ... gave status " +
                std::to_string(probe.status) + ", uptime '" + probe.out.substr(0, probe.out.find('\n')) + "', '" +
                probe.err.substr(0, probe.err.find('\n')) + "'";
    }
    return {};
}

}  // namespace quenby::testing
