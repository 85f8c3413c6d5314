// The listening socket's queue of connections not yet accepted. The
// packaged cpp-httplib asks for 5, so a burst of clients connecting at once
// (a page's fetches, a few phones) saw connections reset; listening again
// on the same socket raises it.
#pragma once

namespace quenby::web {

inline constexpr int kListenBacklog = 128;

// `socket` is the server's listening socket (a SOCKET on Windows).
bool RaiseListenBacklog(long long socket, int backlog);

}  // namespace quenby::web
