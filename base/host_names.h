// The names under which calls meet the host: the library opens them, the
// host simulator serves them, and a program's look at the namespace asks for
// them. The block's layout and codes are the library's own (lib/).
#pragma once

#include <cstdint>

namespace quenby::base {

constexpr const char* kBlockName = "Quenby";
constexpr std::uint32_t kBlockSize = 1024;
constexpr const char* kMessageName = "Quenby IPC message";
// The lock that keeps calls from overlapping. Its own name: on Windows a
// mutex may not share a name with the block.
constexpr const char* kCallLockName = "Quenby call";

}  // namespace quenby::base
