// The listening socket's options: one listener per port. On POSIX,
// SO_REUSEADDR only lets a restart bind while old connections linger in
// TIME_WAIT, and never a second listener; on Windows the same option would
// let another program take the port over, so the port is held
// exclusively instead.
#pragma once

namespace quenby::http {

// `socket` is the listening socket before bind (a SOCKET on Windows);
// false when the system refused the option.
bool HoldPortAlone(long long socket);

}  // namespace quenby::http
