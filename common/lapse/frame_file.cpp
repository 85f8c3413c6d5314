#include "common/lapse/frame_file.h"

#include "common/lapse/frame_name.h"
#include "common/narrow_path.h"

#include <filesystem>

namespace quenby::lapse {
namespace {

namespace fs = std::filesystem;

// Past this many taken names something else is wrong.
constexpr int kMostSuffixes = kMostNumberedNames;

// The folder of `path`, made when missing; "." for a bare name.
bool FolderOf(const std::string& path, std::string* dir, std::string* error) {
    fs::path parent = fs::path(path).parent_path();
    *dir = parent.empty() ? "." : common::NarrowPath(parent);
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        *error = "cannot make the folder '" + *dir + "': " + ec.message();
        return false;
    }
    return true;
}

std::string Candidate(const std::string& wanted, int n) { return n == 0 ? wanted : NumberedName(wanted, n); }

}  // namespace

bool ArchiveFrame(const std::string& from, const std::string& wanted, std::string* used, std::string* error) {
    std::string dir;
    if (!FolderOf(wanted, &dir, error)) return false;
    int n = 0;
    for (; n <= kMostSuffixes; ++n) {
        Placed placed = PlaceNoReplace(from, Candidate(wanted, n), error);
        if (placed == Placed::Done) {
            *used = Candidate(wanted, n);
            return true;
        }
        if (placed == Placed::Failed) return false;
        if (placed == Placed::OtherDevice) break;
    }
    if (n > kMostSuffixes) {
        *error = "'" + wanted + "' and " + std::to_string(kMostSuffixes) + " numbered names beside it are taken";
        return false;
    }
    // Another file system: a copy beside the names takes their place.
    std::string copy = CopyInto(from, dir, error);
    if (copy.empty()) return false;
    for (; n <= kMostSuffixes; ++n) {
        Placed placed = PlaceNoReplace(copy, Candidate(wanted, n), error);
        if (placed == Placed::Taken) continue;
        if (placed != Placed::Done) break;
        *used = Candidate(wanted, n);
        std::string ignored;
        if (!RemoveFile(from, &ignored)) *error = "filed, but the host's copy stays: " + ignored;
        return true;
    }
    if (n > kMostSuffixes) *error = "'" + wanted + "' and the numbered names beside it are taken";
    std::string ignored;
    RemoveFile(copy, &ignored);
    return false;
}

bool PublishLatest(const std::string& frame, const std::string& latest, std::string* error) {
    // A rename over another name of the same file does nothing at all.
    if (SameFile(frame, latest)) {
        *error = "it is the frame's own name, which is never replaced";
        return false;
    }
    std::string dir;
    if (!FolderOf(latest, &dir, error)) return false;
    std::string second = SecondNameIn(frame, dir, error);
    if (second.empty()) return false;
    if (ReplaceWith(second, latest, error)) return true;
    std::string ignored;
    RemoveFile(second, &ignored);
    return false;
}

bool LatestFile::Publish(const std::string& frame, std::string* error) {
    if (heldBy_.empty() && SameFile(frame, path_)) heldBy_ = frame;
    if (!heldBy_.empty()) {
        *error = "it is where " + heldBy_ + " was filed, which is never replaced";
        return false;
    }
    return PublishLatest(frame, path_, error);
}

}  // namespace quenby::lapse
