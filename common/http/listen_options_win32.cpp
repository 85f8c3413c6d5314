/*
 * Sets SO_EXCLUSIVEADDRUSE on the socket; Winsock takes option values through a char pointer,
 * hence the cast.
 */
#include "common/http/listen_options.h"

#include <winsock2.h>

namespace quenby::http {

bool HoldPortAlone(long long socket) {
    BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

}  // namespace quenby::http
