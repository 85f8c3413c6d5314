/*
 * Splits a listen text into host and port, and writes `address` only once a given port has passed.
 * An empty host leaves `address` as it was, so ":9000" changes the port alone.
 */
#include "common/http/listen_address.h"

#include <cctype>

namespace quenby::http {

namespace {

bool ParsePort(const std::string& text, int* port) {
    // At most five digits keeps std::stoi within an int: 99999 still converts, then fails the
    // range check.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    *port = std::stoi(text);
    return *port >= 1 && *port <= 65535;
}

}  // namespace

bool ParseListen(const std::string& text, std::string* address, int* port) {
    std::string host = text;
    std::string portText;
    bool portGiven = false;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        // In "[::1]:8080" `close` is 4, so the host is "[::1]" and the port text starts at 6.
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portText = text.substr(close + 2);
            portGiven = true;
        }
    } else {
        std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            if (text.find(':', colon + 1) != std::string::npos) return false;  // a bare IPv6 needs brackets
            host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            portGiven = true;
        }
    }
    // "host:" is refused here, since its colon promises a port and the text after it is empty.
    if (portGiven && !ParsePort(portText, port)) return false;
    if (!host.empty()) *address = host;
    return true;
}

}  // namespace quenby::http
