/*
 * Calls POSIX listen again on the socket; zero means success.
 */
#include "web/listen_backlog.h"

#include <sys/socket.h>

namespace quenby::web {

bool RaiseListenBacklog(long long socket, int backlog) {
    return ::listen(static_cast<int>(socket), backlog) == 0;
}

}  // namespace quenby::web
