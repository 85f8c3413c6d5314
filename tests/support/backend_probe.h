// What a test may look at of the platform backend's objects from outside,
// and where the two backends differ by nature.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quenby::testing {

// Where the POSIX backend keeps its objects now; empty on Windows.
std::filesystem::path NamespaceDir();

// Whether a shared block of that name exists now.
bool BlockExists(const char* name);

// Names of the objects the namespace in `dir` holds now. Windows keeps its
// objects in the session, where no window can be listed: only the host's
// block is looked for there.
std::vector<std::string> NamespaceEntries(const std::filesystem::path& dir);

// A process that dies without closing its block or window leaves them
// behind for the next user to clean (POSIX); Windows closes them itself.
bool DeadProcessesLeaveObjects();

// A broadcast returns the last nonzero answer of a window (POSIX); a
// Windows broadcast reports only that it went out.
bool BroadcastReportsAnswers();

// How many answer limits a broadcast may wait on a host whose thread hangs.
// Windows gives every thread that makes a window a default IME window of
// its own, top-level too, and a broadcast waits for each window in turn:
// the host's thread is met twice, and the second wait is skipped only if
// Windows already counts the thread as hung by then. The POSIX backend
// waits once for a whole broadcast.
int LimitsAHungHostCosts();

}  // namespace quenby::testing
