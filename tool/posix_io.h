// What the tools' POSIX twins share.
#pragma once

namespace quenby::tool {

// Copies everything readable from `from` to `to`, across signals and short
// writes; false on the first error.
bool CopyContents(int from, int to);

}  // namespace quenby::tool
