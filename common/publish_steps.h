// The steps common/publish_file.cpp puts together, each system's own
// (publish_file_posix.cpp, publish_file_win32.cpp). Every step that fails
// says why in `error`, naming the file.
#pragma once

#include <string>

namespace quenby::common::publish {

enum class Kind { Regular, Directory, Fifo, Device, Socket, Link, Other };

// What `path` names, its last part not followed, looked at without
// opening it where opening could block or touch a device. False (with
// `error`) when it cannot be looked at.
bool Examine(const std::string& path, Kind* kind, std::string* error);

enum class Placed { Done, Taken, OtherDevice, Failed };

// Renames `from` over `to` in one step (never Taken).
Placed RenameOver(const std::string& from, const std::string& to, std::string* error);
// Gives `from` the name `to` in one step unless that name is taken. Done
// may come with `error` set: the name is given, but `from` stays too.
Placed PlaceNoReplace(const std::string& from, const std::string& to, std::string* error);
// A hard link to `from` under a fresh name in `dir`, set in `name`;
// OtherDevice where there can be none there.
Placed LinkInto(const std::string& from, const std::string& dir, const std::string& stem, std::string* name,
                std::string* error);
// A durable copy of `from` under a fresh name in `dir`; empty on failure.
// What is read is checked on the open file to be a regular file itself:
// `kind` says what it was when it was not.
std::string CopyInto(const std::string& from, const std::string& dir, const std::string& stem, Kind* kind,
                     std::string* error);
// "what 'name': " and the system's reason for the call that just failed.
std::string SystemProblem(const std::string& what, const std::string& name);

}  // namespace quenby::common::publish
