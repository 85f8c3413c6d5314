/*
 * Makes the same call through Winsock, on the handle as SOCKET.
 */
#include "web/listen_backlog.h"

#include <winsock2.h>

namespace quenby::web {

bool RaiseListenBacklog(long long socket, int backlog) {
    return ::listen(static_cast<SOCKET>(socket), backlog) == 0;
}

}  // namespace quenby::web
