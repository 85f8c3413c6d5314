// The POSIX look at the namespace: the directory the library would choose
// (by the same code), its owner and mode, the window sockets in it and the
// block file. Everything is looked at with stat and a directory listing;
// nothing is created, locked or opened for writing. The block's holders come
// from /proc/locks, since taking its lock even for a moment could keep a
// last holder from removing it.
#include "base/namespace_report.h"
#include "base/private_namespace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quenby::base {
namespace {

using posix::NamespaceParent;
using posix::RuntimeDirVerdict;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

std::string User(uid_t uid) { return "user " + std::to_string(uid); }

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string WhyThere(const NamespaceParent& parent, uid_t uid) {
    const std::string runtime = "XDG_RUNTIME_DIR (" + parent.runtimeValue + ")";
    switch (parent.runtime) {
        case RuntimeDirVerdict::Trusted: return runtime + " is yours and closed to others";
        case RuntimeDirVerdict::Unset: return "XDG_RUNTIME_DIR is unset";
        case RuntimeDirVerdict::NotAbsolute: return runtime + " is not an absolute path";
        case RuntimeDirVerdict::CannotOpen:
            return runtime + " cannot be opened: " + std::strerror(parent.runtimeError);
        case RuntimeDirVerdict::NotADirectory: return runtime + " is not a directory";
        case RuntimeDirVerdict::NotOwned:
            return runtime + " belongs to " + User(parent.runtimeOwner) + ", not to you (" + User(uid) + ")";
        case RuntimeDirVerdict::OpenToWriters:
            return runtime + " may be written by others (mode " + Mode(parent.runtimeMode) + ")";
    }
    return "";
}

std::string Refusal(const struct stat& st, uid_t uid) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    switch (posix::JudgeNamespace(st, uid)) {
        case posix::NamespaceVerdict::NotADirectory: return "it is not a directory";
        case posix::NamespaceVerdict::NotOwned:
            return "it belongs to " + User(st.st_uid) + ", not to you (" + User(uid) + ")";
        case posix::NamespaceVerdict::OpenToOthers: return "others may reach into it (mode " + Mode(st.st_mode) + ")";
        case posix::NamespaceVerdict::Private: break;
    }
    return "";
}

// How many hold the file's flock now, or -1 when the kernel does not say.
int Holders(const struct stat& file) {
    std::ifstream locks("/proc/locks");
    if (!locks) return -1;
    int holders = 0;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, access, pid, where;
        // A waiter's line has "->" after the number: it holds nothing.
        if (!(fields >> id >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK") continue;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &devMajor, &devMinor, &inode) == 3 &&
            devMajor == major(file.st_dev) && devMinor == minor(file.st_dev) && inode == file.st_ino) {
            ++holders;
        }
    }
    return holders;
}

std::string Block(const struct stat& st, uid_t uid, std::uint32_t size) {
    if (!S_ISREG(st.st_mode)) return "not a regular file: calls refuse it";
    if (st.st_uid != uid) return "belongs to " + User(st.st_uid) + ": calls refuse it";
    std::string words = std::to_string(st.st_size) + " bytes";
    if (st.st_size != static_cast<off_t>(size)) words += ", not " + std::to_string(size);
    const int holders = Holders(st);
    if (holders == 0) words += ", held by nobody";
    if (holders > 0) words += ", held by " + std::to_string(holders);
    return words;
}

void ListWindows(int dirFd, NamespaceReport* report) {
    const int listed = dup(dirFd);
    if (listed < 0) return;
    ScopedDir dir(fdopendir(listed));
    if (!dir) {
        close(listed);
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        WindowHandle handle = 0;
        if (posix::ParseHungLeaf(entry->d_name, &handle)) {
            report->hung.push_back(handle);
        } else if (posix::ParseWindowLeaf(entry->d_name, &handle)) {
            struct stat st {};
            const bool unknown = entry->d_type == DT_UNKNOWN;
            if (entry->d_type == DT_SOCK ||
                (unknown && fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))) {
                report->windows.push_back(handle);
            }
        }
    }
    std::sort(report->windows.begin(), report->windows.end());
    report->windowsComplete = true;
    if (!report->windows.empty()) report->windowsNote = "a window that died is listed until the next call clears it";
}

}  // namespace

NamespaceReport InspectNamespace(const char* blockName, std::uint32_t blockSize) {
    NamespaceReport report;
    report.blockName = blockName;
    const uid_t uid = geteuid();
    const NamespaceParent parent = posix::ChooseNamespaceParent(uid);
    report.where = parent.path + "/" + parent.leaf;
    report.why = WhyThere(parent, uid);
    if (!parent.fd.valid()) {
        report.refused = "cannot open " + parent.path + ": " + std::strerror(errno);
        return report;
    }
    struct stat st {};
    if (fstatat(parent.fd.get(), parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            report.state = "does not exist yet (the first call or host makes it)";
        } else {
            report.refused = std::string("cannot look at it: ") + std::strerror(errno);
        }
        return report;
    }
    report.exists = true;
    report.refused = Refusal(st, uid);
    if (!report.refused.empty()) return report;
    posix::ScopedFd dir(openat(parent.fd.get(), parent.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        report.refused = std::string("cannot open it: ") + std::strerror(errno);
        return report;
    }
    // Whatever the name led to a moment ago, what was opened is what counts.
    if (fstat(dir.get(), &st) != 0) {
        report.refused = std::string("cannot look at it: ") + std::strerror(errno);
        return report;
    }
    report.refused = Refusal(st, uid);
    if (!report.refused.empty()) return report;
    report.state = "exists, yours (" + User(uid) + ") and closed to others";
    ListWindows(dir.get(), &report);
    const std::string leaf = posix::BlockLeaf(blockName);
    if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        report.blockExists = true;
        report.block = Block(st, uid, blockSize);
    }
    return report;
}

}  // namespace quenby::base
