// Filing frames under their names, a picture of its own under a pattern's,
// and the --latest copy.
#pragma once

#include <ctime>
#include <string>
#include <utility>

namespace quenby::lapse {

// Moves the picture at `from` to `wanted`, or where that name is taken to
// the first free of wanted-1, wanted-2 ... (see NumberedName); never
// replaces a file, makes missing folders. A name is claimed in one step,
// so two writers never get the same. Crosses file systems by a durable copy
// beside the new name, removing `from` once the copy has its name. Only a
// regular file is filed (common/publish_file.h). Sets `used` and returns
// true (a picture the host saved under `wanted` itself is filed there as
// it is); on failure sets `error`, and the picture stays at `from`.
bool ArchiveFrame(const std::string& from, const std::string& wanted, std::string* used, std::string* error);

// A picture taken on its own (quenby shoot --filename) and the name it takes.
struct ShotName {
    std::string pattern;  // one that CheckShotPattern passed
    std::tm local{};      // the time its fields tell
    // Take the name even where a file has it, in one step (%n is then 1);
    // otherwise a file is never replaced.
    bool replace = false;
};

// Files the picture at `from` as ArchiveFrame does, under the first free
// name of the pattern: with %n the lowest number from 1 whose name is free
// (up to kMostNumberedNames), without it the name, then name-1, name-2 ...
// With `replace`, under the name for 1 whatever is there; a folder there is
// not replaced. Sets `used` and returns true (`error` then says what stayed
// behind, if anything did); on failure sets `error`, and the picture stays
// at `from`.
bool FileShot(const std::string& from, const ShotName& name, std::string* used, std::string* error);

// Whether nothing at all, not even a link, is at `path`: a picture that
// could not be filed does not stay there.
bool Gone(const std::string& path);

// What keeps `latest` from being published at all, checked before a run:
// its folder missing (publishing would make it, and a mistyped name would
// go unnoticed all night) or not a folder; empty when nothing does.
std::string CheckLatestFolder(const std::string& latest);

// Makes `latest` show the picture at `frame` in one step: a second name for
// it (a hard link, or a durable copy where there can be none) is made beside
// `latest` and renamed over it, so a reader finds the old picture or the
// new one, whole, never none. The old one stays when this fails. Refused
// when `latest` is the frame's own name (a folder link can lead there).
bool PublishLatest(const std::string& frame, const std::string& latest, std::string* error);

// --latest through a run: once a frame was filed under its name, that frame
// holds it and no later frame replaces it.
class LatestFile {
public:
    explicit LatestFile(std::string path) : path_(std::move(path)) {}
    // PublishLatest, unless a frame holds the name.
    bool Publish(const std::string& frame, std::string* error);

private:
    std::string path_;
    std::string heldBy_;  // the frame filed under the name, if one was
};

}  // namespace quenby::lapse
