// Helper processes for tests: the test program itself, started again with
// a role instead of running tests (as libuv's and LLVM's tests do), so that
// every backend gets the same helpers without a program of their own.
//
//   host <pictures> [never-ending-release] [vanish-when-ready]
//       a host simulator; prints kReadyLine once it serves, then serves until
//       Ctrl+C (exit 0) or, with vanish-when-ready, ends at once without
//       closing anything, as a crash would
//   hammer <rounds>
//       calls all seven functions `rounds` times, whatever else runs; the
//       exit status counts the results a function may never give (at most 100)
//   shooter <shots>
//       takes `shots` pictures one after another, printing a line for each:
//       its RemoteResult and, on success, a space and the saved path
//   pinger <count>
//       pings `count` times, printing each RemoteResult on a line of its own
//   hold-block-and-vanish <name> <size>
//       maps the shared block, writes 99 at offset 9 and ends without closing it
//   window-and-vanish
//       opens a receiving window and ends without closing it
//   window-that-dies-serving
//       prints kReadyLine and serves a window whose handler ends the process
//   print-args <words...>   prints each word on a line of its own; exit status 3
//   print-env <name>        prints the variable's value (an empty line when unset)
//   print-cwd               prints its working directory
//   wait-forever            prints kReadyLine and waits until it is ended
#pragma once

#include "tests/support/child_process.h"

#include <string>
#include <vector>

namespace quenby::testing {

inline constexpr char kReadyLine[] = "ready";

// Starts this program again in `role` (see above).
bool StartRole(ChildProcess& child, const std::string& role, const std::vector<std::string>& args,
               const ProgramOptions& options = {});

// When this program was started in a role, plays it and returns true with
// its exit status; test programs call it first thing in main.
bool RunAsChildRole(int argc, char** argv, int* status);

}  // namespace quenby::testing
