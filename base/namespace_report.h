// Where the library looks for the host, and what is there now, for a
// program to tell its user why a call found no host. Looking creates,
// locks and writes nothing: a look that made the namespace or the block
// would change what it reports. The library itself never looks or prints.
#pragma once

#include "base/host_names.h"
#include "base/window_handle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quenby::base {

struct NamespaceReport {
    // Where calls meet the host: a directory on POSIX, the session on Windows.
    std::string where;
    // Why there, e.g. "XDG_RUNTIME_DIR is unset".
    std::string why;
    // Whether it exists now; the first call or host makes it.
    bool exists = false;
    // What keeps every call from using it; empty when nothing known does.
    std::string refused;
    // Otherwise what it is, in words.
    std::string state;
    // Receiving windows found there now. `windowsComplete` is false where
    // the list cannot hold every window a broadcast reaches (Windows: only
    // this project's own window class can be told apart), and `windowsNote`
    // then says which ones it holds.
    std::vector<WindowHandle> windows;
    std::vector<WindowHandle> hung;  // of those, the ones marked hung
    bool windowsComplete = false;
    std::string windowsNote;
    // The shared block of the name asked for.
    std::string blockName;
    bool blockExists = false;
    std::string block;  // what else is known of it, in words
};

// Looks at the place the library would use now, for the block of that
// name and size. The namespace's rules are the backend's own (the same
// code decides for the library).
NamespaceReport InspectNamespace(const char* blockName = kBlockName, std::uint32_t blockSize = kBlockSize);

// What a program adds when a call found no host: where it looked and why,
// then what kept it from that place or which windows are there (a few by
// name, the rest counted, so that a line stays short however many dead
// windows' leftovers there are). No prefix, no newline.
std::vector<std::string> WhereLookedLines(const NamespaceReport& report);

// The whole report, one fact a line ("namespace: ...", "why: ...", ...),
// the windows summed up as above.
std::vector<std::string> ReportLines(const NamespaceReport& report);

// A window handle as the report writes it: eight lowercase hex digits.
std::string HandleText(WindowHandle handle);

}  // namespace quenby::base
