// The addresses this machine answers on, for the ready line: a person
// opens one of them, not a placeholder.
#pragma once

#include <string>
#include <vector>

namespace quenby::http {

// Numeric addresses of the interfaces that are up, loopback and IPv6
// link-local ones left out (a link-local address needs a zone in a URL);
// IPv4 ones with `ipv4`, IPv6 ones with `ipv6`. IPv6 addresses come
// without brackets.
std::vector<std::string> InterfaceAddresses(bool ipv4, bool ipv6);

}  // namespace quenby::http
