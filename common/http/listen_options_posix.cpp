/*
 * Sets SO_REUSEADDR on the socket, which must happen before bind to help it.
 */
#include "common/http/listen_options.h"

#include <sys/socket.h>

namespace quenby::http {

bool HoldPortAlone(long long socket) {
    int on = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

}  // namespace quenby::http
