// Filing frames under their names, and the --latest copy.
#pragma once

#include <string>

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
// new one, whole, never none. The old one stays when this fails.
bool PublishLatest(const std::string& frame, const std::string& latest, std::string* error);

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

}  // namespace quenby::lapse
