// Filing frames under their names, and the --latest copy.
#pragma once

#include <string>
#include <utility>

namespace quenby::lapse {

// Moves the picture at `from` to `wanted`, or where that name is taken to
// the first free of wanted-1, wanted-2 ... (see NumberedName); never
// replaces a file, makes missing folders. A name is claimed in one step,
// so two writers never get the same. Crosses file systems by a durable copy
// beside the new name, removing `from` once the copy has its name. Sets
// `used` and returns true; on failure sets `error`, and the picture stays
// at `from`.
bool ArchiveFrame(const std::string& from, const std::string& wanted, std::string* used, std::string* error);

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

// ---- What each system provides (frame_file_posix.cpp / _win32.cpp) ----

enum class Placed { Done, Taken, OtherDevice, Failed };

// Gives `from` the name `to` in one step unless that name is taken.
Placed PlaceNoReplace(const std::string& from, const std::string& to, std::string* error);
// A durable copy of `from` under a fresh temporary name in `dir`; empty on failure.
std::string CopyInto(const std::string& from, const std::string& dir, std::string* error);
// A fresh temporary name in `dir` for the file `from`: a hard link, or where
// there can be none, a durable copy; empty on failure.
std::string SecondNameIn(const std::string& from, const std::string& dir, std::string* error);
// Renames `from` over `to` in one step.
bool ReplaceWith(const std::string& from, const std::string& to, std::string* error);
bool RemoveFile(const std::string& path, std::string* error);
// Whether both names lead to one file now; a last part that is a link is
// the link itself.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace quenby::lapse
