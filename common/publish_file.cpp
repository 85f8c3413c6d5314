/*
 * Puts a saved picture under its published name by a rename or hard link where the file system
 * allows it, and by a copy beside the name where it does not. Each public function has the source
 * checked by Publishable, guards against both names leading to one file, then tries the direct
 * step. An answer of OtherDevice leads to CopyBeside, whose copy then takes the name. No state is
 * kept between calls: a failure travels back as a PublishResult, and a temporary file that misses
 * its name goes through DropCopy.
 */
#include "common/publish_file.h"

#include "common/narrow_path.h"
#include "common/publish_steps.h"

#include <filesystem>

namespace quenby::common {
namespace {

using publish::Kind;
using publish::Placed;

const char* KindWords(Kind kind) {
    switch (kind) {
        case Kind::Regular: return "a regular file";
        case Kind::Directory: return "a directory";
        case Kind::Fifo: return "a FIFO";
        case Kind::Device: return "a device";
        case Kind::Socket: return "a socket";
        case Kind::Link: return "a symbolic link";
        case Kind::Other: break;
    }
    return "of another kind";
}

PublishResult Result(PublishStatus status, const std::string& name, const std::string& words = {}) {
    return PublishResult{status, name, words};
}

PublishResult NotRegular(const std::string& path, Kind kind) {
    return Result(PublishStatus::NotRegular, {}, "'" + path + "' is not a regular file (" + KindWords(kind) + ")");
}

// Refused before anything is opened, moved or made.
bool Publishable(const std::string& from, PublishResult* refusal) {
    Kind kind = Kind::Other;
    std::string error;
    if (!publish::Examine(from, &kind, &error)) {
        *refusal = Result(PublishStatus::Failed, {}, error);
        return false;
    }
    if (kind == Kind::Regular) return true;
    *refusal = NotRegular(from, kind);
    return false;
}

// A bare "webcam.jpg" has no parent part and gives ".", while "/a/b.jpg" gives "/a". The temporary
// file has to be in the name's own folder so that the last rename stays on one file system.
std::string FolderOf(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : NarrowPath(parent);
}

// A copy of `from` beside `name`, for a name on another file system.
bool CopyBeside(const std::string& from, const std::string& name, const std::string& stem, std::string* copy,
                PublishResult* failure) {
    // Starts as Regular because CopyInto leaves it alone when the source cannot be opened, which
    // is then reported as Failed with the system's reason. Another kind means the source changed
    // after Publishable looked at it.
    Kind kind = Kind::Regular;
    std::string error;
    *copy = publish::CopyInto(from, FolderOf(name), stem, &kind, &error);
    if (!copy->empty()) return true;
    *failure = kind == Kind::Regular ? Result(PublishStatus::Failed, {}, error) : NotRegular(from, kind);
    return false;
}

// The copy has the name: the source goes, or if it cannot, stays and is said to.
PublishResult Moved(const std::string& from, const std::string& name, SourceRemover removeSource) {
    if (removeSource(from)) return Result(PublishStatus::Done, name);
    // Must directly follow the failed removal, since SystemProblem reads the system's last error.
    return Result(PublishStatus::Done, name, publish::SystemProblem("cannot remove", from));
}

// A copy that did not get its name goes again; the reason stays the first one.
PublishResult DropCopy(const std::string& copy, PublishResult failure) {
    // The words in `failure` were made before this call, so an error from the deletion cannot
    // alter them.
    RemoveFile(copy);
    return failure;
}

}  // namespace

PublishResult MoveOver(const std::string& from, const std::string& to, const std::string& stem,
                       SourceRemover removeSource) {
    PublishResult result;
    if (!Publishable(from, &result)) return result;
    if (SameFile(from, to)) return Result(PublishStatus::SameFile, to);
    std::string error, copy;
    Placed placed = publish::RenameOver(from, to, &error);
    if (placed == Placed::Done) return Result(PublishStatus::Done, to);
    if (placed != Placed::OtherDevice) return Result(PublishStatus::Failed, {}, error);
    if (!CopyBeside(from, to, stem, &copy, &result)) return result;
    if (publish::RenameOver(copy, to, &error) != Placed::Done) {
        return DropCopy(copy, Result(PublishStatus::Failed, {}, error));
    }
    return Moved(from, to, removeSource);
}

PublishResult MoveToFreeName(const std::string& from, const NameAt& nameAt, const std::string& stem) {
    PublishResult result;
    if (!Publishable(from, &result)) return result;
    int n = 0;
    std::string name, error;
    for (; !(name = nameAt(n)).empty(); ++n) {
        if (SameFile(from, name)) return Result(PublishStatus::SameFile, name);
        error.clear();
        Placed placed = publish::PlaceNoReplace(from, name, &error);
        if (placed == Placed::Done) return Result(PublishStatus::Done, name, error);
        if (placed == Placed::Failed) return Result(PublishStatus::Failed, {}, error);
        if (placed == Placed::OtherDevice) break;
    }
    // A break leaves `name` set, so an empty one means that the names ran out.
    if (name.empty()) return Result(PublishStatus::Taken, {});
    // Another file system: one copy beside the names takes the first free one.
    std::string copy;
    if (!CopyBeside(from, name, stem, &copy, &result)) return result;
    // Goes on from the same n: if nameAt(0) was taken and nameAt(1) was on another file system, n
    // is 1 and the copy tries nameAt(1) first. Later names follow if someone claimed it during the
    // copying.
    for (; !(name = nameAt(n)).empty(); ++n) {
        Placed placed = publish::PlaceNoReplace(copy, name, &error);
        if (placed == Placed::Done) return Moved(from, name, RemoveFile);
        if (placed != Placed::Taken) return DropCopy(copy, Result(PublishStatus::Failed, {}, error));
    }
    return DropCopy(copy, Result(PublishStatus::Taken, {}));
}

PublishResult LinkOver(const std::string& from, const std::string& to, const std::string& stem) {
    PublishResult result;
    if (!Publishable(from, &result)) return result;
    if (SameFile(from, to)) return Result(PublishStatus::SameFile, to);
    std::string second, error;
    Placed linked = publish::LinkInto(from, FolderOf(to), stem, &second, &error);
    if (linked == Placed::OtherDevice) {
        if (!CopyBeside(from, to, stem, &second, &result)) return result;
    } else if (linked != Placed::Done) {
        return Result(PublishStatus::Failed, {}, error);
    }
    if (publish::RenameOver(second, to, &error) == Placed::Done) return Result(PublishStatus::Done, to);
    // Where `second` is a hard link, this drops just the extra name; the data stays under `from`.
    return DropCopy(second, Result(PublishStatus::Failed, {}, error));
}

}  // namespace quenby::common
