/*
 * Walks the system's interface list once and turns each usable address into numeric text, keeping
 * the list's order and dropping repeats. When the list can't be had the result is empty, the same
 * as when no address qualifies.
 */
#include "common/http/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace quenby::http {

std::vector<std::string> InterfaceAddresses(bool ipv4, bool ipv6) {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    // Frees the whole list on every way out; `at` only walks it and owns nothing.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
    for (ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
        // An entry may carry no address at all, so the pointer is checked before its family is
        // read below.
        if (at->ifa_addr == nullptr || (at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (at->ifa_addr->sa_family == AF_INET && ipv4) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        } else if (at->ifa_addr->sa_family == AF_INET6 && ipv6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
            if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) continue;
        } else {
            continue;
        }
        if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
    }
    return found;
}

}  // namespace quenby::http
