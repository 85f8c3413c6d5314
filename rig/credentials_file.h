// The files of a rig that hold secrets (a party's credentials, the
// broker's passwords, the keys) and the rest init writes beside them: the
// operating system's part of credentials.cpp and init.cpp.
#pragma once

#include <string>

namespace quenby::rig {

// Reads the whole of `path`; false with `error` (naming the file) when it
// cannot, when it is not a regular file, or (POSIX) when its mode lets
// anyone but its owner read or write it: a secret others could read is no
// secret, and the party must not go on as if it were.
bool ReadPrivateFile(const std::string& path, std::string* content, std::string* error);

enum class Readers { Owner, Everyone };

enum class WriteStatus { Written, Exists, Failed };

// Creates `path` with `content`, for its owner alone (0600) or readable by
// everyone (0644), and never replaces a file that is there: a rig's
// secrets are written once. Exists when the name is taken (by anything,
// even a dangling link); on Failed nothing stays behind. `error` names the
// file either way.
WriteStatus WriteNewFile(const std::string& path, const std::string& content, Readers readers, std::string* error);

}  // namespace quenby::rig
