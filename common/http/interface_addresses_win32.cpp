/*
 * Asks Windows for its adapters in one buffer, then walks the unicast addresses of each and turns
 * them into numeric text without repeats. A failed query gives an empty list, the same as when no
 * address qualifies.
 */
#include "common/http/interface_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

namespace quenby::http {

std::vector<std::string> InterfaceAddresses(bool ipv4, bool ipv6) {
    std::vector<std::string> found;
    ULONG family = ipv4 && ipv6 ? AF_UNSPEC : ipv4 ? AF_INET : AF_INET6;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // A call that finds the buffer too small puts the size it needs in `size`, and the next round
    // grows to that. Adapters can appear between two calls, so a second overflow gets one more
    // try.
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return found;
    // The records and the addresses they point to lie inside `buffer`, which must stay unchanged
    // during the walk.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address->sa_family == AF_INET6 &&
                IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)) {
                continue;
            }
            char text[NI_MAXHOST] = {};
            if (getnameinfo(address, static_cast<socklen_t>(unicast->Address.iSockaddrLength), text, sizeof text,
                            nullptr, 0, NI_NUMERICHOST) != 0) {
                continue;
            }
            if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
        }
    }
    return found;
}

}  // namespace quenby::http
