#include "tool/startup.h"

namespace quenby::tool {

// Started without a console or with a stream closed, the C runtime drops
// what is written to it; the program's own files are opened as Win32
// handles, which never take a standard stream's place. Nothing can fail.
bool StartUp() { return true; }

}  // namespace quenby::tool
