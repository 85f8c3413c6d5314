// A file written whole or not at all, never over another.
#pragma once

#include <string>
#include <vector>

namespace quenby::host {

enum class NewFile { kWritten, kExists, kFailed };

// Creates `path` and writes `bytes` into it, checking every write, the
// flush to the disk and the close: a full disk may show only at the flush
// or the close. A file that could not be written whole is removed again
// (kFailed); a file already there is left alone (kExists).
NewFile WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace quenby::host
