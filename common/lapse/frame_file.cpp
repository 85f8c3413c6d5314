/*
 * Files pictures by turning a wanted name or pattern into a series of candidate names and letting
 * the move functions of common/publish_file.h take one of them. ArchiveFrame and FileShot make the
 * folder first, pass a callback that gives the n-th name, and have Filed turn the PublishResult
 * into the bool, `used` and `error` they report. PublishLatest instead replaces what is at its
 * target with another name for the frame. LatestFile adds the one piece of state kept here: which
 * frame, if any, was filed under the latest name.
 */
#include "common/lapse/frame_file.h"

#include "common/lapse/frame_name.h"
#include "common/narrow_path.h"
#include "common/publish_file.h"

#include <filesystem>

namespace quenby::lapse {
namespace {

namespace fs = std::filesystem;
using common::PublishResult;
using common::PublishStatus;

// Past this many taken names something else is wrong.
constexpr int kMostSuffixes = kMostNumberedNames;
// The temporary files beside the names: .lapse-XXXXXX, and .quenby-XXXXXX
// for a picture quenby files.
constexpr const char* kStem = "lapse";
constexpr const char* kShotStem = "quenby";

// Makes the folder of `path` when it is missing.
bool MakeFolderOf(const std::string& path, std::string* error) {
    fs::path parent = fs::path(path).parent_path();
    // A bare "b.jpg" has no parent part and lands in the current folder, so there is nothing to
    // make.
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        *error = "cannot make the folder '" + common::NarrowPath(parent) + "': " + ec.message();
        return false;
    }
    return true;
}

// What became of a picture filed: `taken` says why no name was free.
bool Filed(const PublishResult& filed, const std::string& taken, std::string* used, std::string* error) {
    switch (filed.status) {
        case PublishStatus::Done:
            // Success can carry words too, so `error` may be set although true is returned. The
            // case falls through because `used` has to be set here as well.
            if (!filed.words.empty()) *error = "filed, but the host's copy stays: " + filed.words;
            [[fallthrough]];
        case PublishStatus::SameFile:
            *used = filed.name;
            return true;
        case PublishStatus::Taken:
            *error = taken;
            return false;
        case PublishStatus::NotRegular:
        case PublishStatus::Failed: break;
    }
    *error = filed.words;
    return false;
}

// The name, then name-1, name-2 ...
common::NameAt NumberedNames(const std::string& wanted) {
    // `wanted` is captured by value, so the callback does not depend on the caller's string. For
    // "a/b.jpg", 0 gives the name itself, 1 gives "a/b-1.jpg", and 10000 gives the empty string
    // that ends the series.
    return [wanted](int n) {
        if (n > kMostSuffixes) return std::string();
        return n == 0 ? wanted : NumberedName(wanted, n);
    };
}

std::string NumberedNamesTaken(const std::string& wanted) {
    return "'" + wanted + "' and " + std::to_string(kMostSuffixes) + " numbered names beside it are taken";
}

}  // namespace

bool ArchiveFrame(const std::string& from, const std::string& wanted, std::string* used, std::string* error) {
    if (!MakeFolderOf(wanted, error)) return false;
    return Filed(common::MoveToFreeName(from, NumberedNames(wanted), kStem), NumberedNamesTaken(wanted), used,
                 error);
}

bool FileShot(const std::string& from, const ShotName& name, std::string* used, std::string* error) {
    // One picture has no run behind it, so its own time also serves as the run's start: %H and
    // %{start:%H} expand alike.
    const std::string first = ExpandPattern(name.pattern, name.local, name.local, 1);
    if (!MakeFolderOf(first, error)) return false;
    if (name.replace) return Filed(common::MoveOver(from, first, kShotStem), {}, used, error);
    if (WhereNumberIs(name.pattern) == NumberAt::Nowhere) {
        return Filed(common::MoveToFreeName(from, NumberedNames(first), kShotStem), NumberedNamesTaken(first), used,
                     error);
    }
    // The number counts in the one folder CheckShotPattern leaves it: every
    // name tried is beside the first.
    auto nameAt = [&name](int n) {
        // The callback counts from 0 and %n from 1: n = 0 gives number 1, n = 9998 gives 9999, and
        // n = 9999 ends the series.
        return n < kMostSuffixes ? ExpandPattern(name.pattern, name.local, name.local, n + 1) : std::string();
    };
    const std::string last = ExpandPattern(name.pattern, name.local, name.local, kMostSuffixes);
    return Filed(common::MoveToFreeName(from, nameAt, kShotStem),
                 "'" + first + "' to '" + last + "' are all taken", used, error);
}

bool Gone(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, so a dangling link is not gone. An error other than a missing
    // path gives another type and also counts as not gone.
    return fs::symlink_status(fs::path(path), ec).type() == fs::file_type::not_found;
}

std::string CheckLatestFolder(const std::string& latest) {
    fs::path folder = fs::path(latest).parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    const std::string name = "'" + common::NarrowPath(folder) + "'";
    // Tested before `ec`, because a missing path can set `ec` as well and would otherwise pass as
    // a folder that cannot be examined.
    if (status.type() == fs::file_type::not_found) return "its folder " + name + " does not exist";
    // A folder that cannot be examined now (EIO, ENOMEM) is no mistyped
    // name: publishing says what becomes of each frame.
    if (ec || status.type() == fs::file_type::none) return {};
    if (!fs::is_directory(status)) return "its folder " + name + " is not a folder";
    return {};
}

bool PublishLatest(const std::string& frame, const std::string& latest, std::string* error) {
    if (!MakeFolderOf(latest, error)) return false;
    // SameFile is a refusal here, while Filed counts it as success: a frame already under its name
    // is filed, but must not be replaced by a link to itself.
    PublishResult published = common::LinkOver(frame, latest, kStem);
    if (published.status == PublishStatus::Done) return true;
    *error = published.status == PublishStatus::SameFile ? "it is the frame's own name, which is never replaced"
                                                          : published.words;
    return false;
}

bool LatestFile::Publish(const std::string& frame, std::string* error) {
    // The holder is never cleared. Once it is set, the comparison is skipped and each later call
    // is refused with that frame's name in the message.
    if (heldBy_.empty() && common::SameFile(frame, path_)) heldBy_ = frame;
    if (!heldBy_.empty()) {
        *error = "it is where " + heldBy_ + " was filed, which is never replaced";
        return false;
    }
    return PublishLatest(frame, path_, error);
}

}  // namespace quenby::lapse
