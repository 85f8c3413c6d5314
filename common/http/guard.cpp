/*
 * Decides whether an HTTP request may proceed, and supplies tokens and the headers set on
 * responses. Check tests the Host, then the token, then the Origin for methods other than GET and
 * HEAD, and returns the first failure as its Verdict. NewToken and ReadToken return an empty
 * string on failure; Check takes an empty settings token to mean that none is required, so callers
 * must tell the two apart.
 */
#include "common/http/guard.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <random>
#include <utility>

namespace quenby::http {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool AllDigits(const std::string& text) {
    // At most five digits keeps std::stoi within range for the callers and still admits port
    // 65535.
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool IsIpv4(const std::string& name) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = name.find('.', start);
        std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3 || !AllDigits(part) || std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool IsIpv6(const std::string& name) {
    // Only what may stand between the brackets; resolving is not needed to
    // tell that no DNS name is involved.
    return !name.empty() && name.find(':') != std::string::npos &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

bool ChangesSomething(const std::string& method) { return method != "GET" && method != "HEAD"; }

}  // namespace

// Both the name and the port must match. An IP literal passes whatever its address; any other name
// must be localhost or listed in hostNames, ignoring case. With port 8080, "localhost:8080" passes
// but "localhost" fails, because a missing port stands for 80, or 443 under TLS.
bool HostNamesServer(const GuardSettings& settings, const std::string& host) {
    std::string name;
    std::string port;
    if (!host.empty() && host[0] == '[') {
        std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(1, close - 1);
        std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
        if (!IsIpv6(name)) return false;
    } else {
        // Without a colon, npos as the length makes the name the whole text.
        std::size_t colon = host.rfind(':');
        name = Lower(host.substr(0, colon));
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (name.empty()) return false;
        bool known = IsIpv4(name) || name == "localhost" ||
                     std::any_of(settings.hostNames.begin(), settings.hostNames.end(),
                                 [&](const std::string& allowed) { return Lower(allowed) == name; });
        if (!known) return false;
    }
    int expected = settings.port;
    if (port.empty()) return expected == (settings.tls ? 443 : 80);
    return AllDigits(port) && std::stoi(port) == expected;
}

bool SameSecret(const std::string& expected, const std::string& given) {
    // Every byte of `given` is looked at whatever the outcome; a length
    // mismatch is folded into the same sum rather than returned early.
    std::uint8_t difference = expected.size() == given.size() ? 0 : 1;
    // The modulo keeps the index valid when `given` is longer. For "abc" against "abcabc" each XOR
    // is 0, yet the 1 from the length mismatch still makes the result false.
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::uint8_t want = expected.empty() ? 0 : static_cast<std::uint8_t>(expected[i % expected.size()]);
        difference |= static_cast<std::uint8_t>(want ^ static_cast<std::uint8_t>(given[i]));
    }
    return difference == 0 && !expected.empty();
}

Verdict Check(const GuardSettings& settings, const RequestHeaders& request) {
    if (!HostNamesServer(settings, request.host)) return Verdict::BadHost;
    if (!settings.token.empty()) {
        if (!request.hasToken || request.token.empty()) return Verdict::NoToken;
        if (!SameSecret(settings.token, request.token)) return Verdict::WrongToken;
    }
    if (ChangesSomething(request.method)) {
        std::string expected = std::string(settings.tls ? "https://" : "http://") + Lower(request.host);
        if (!request.hasOrigin || Lower(request.origin) != expected) return Verdict::BadOrigin;
    }
    return Verdict::Allowed;
}

// Eight 32-bit words at eight hex digits each give 64 characters. std::random_device may throw,
// and the empty string then tells the caller that there is no token.
std::string NewToken() {
    try {
        std::random_device device;
        static const char kHex[] = "0123456789abcdef";
        std::string token;
        for (int i = 0; i < 8; ++i) {
            std::uint32_t word = device();
            for (int nibble = 0; nibble < 8; ++nibble) token += kHex[(word >> (4 * nibble)) & 0xF];
        }
        return token;
    } catch (...) {
        return "";
    }
}

bool IsLoopback(const std::string& address) {
    std::string name = Lower(address);
    if (name == "localhost" || name == "::1" || name == "[::1]") return true;
    // The prefix alone is not enough: 127.example.com begins the same way but is a DNS name, which
    // IsIpv4 rules out.
    return IsIpv4(name) && name.rfind("127.", 0) == 0;
}

// Takes the token from the first line only. `error` must point to a string; it is written only on
// failure, together with an empty result.
std::string ReadToken(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *error = "cannot read the token file " + path;
        return "";
    }
    // Binary mode leaves the \r of a CRLF line ending in place, so it is trimmed along with the
    // blanks.
    std::size_t first = line.find_first_not_of(" \t\r");
    std::size_t last = line.find_last_not_of(" \t\r");
    std::string token = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    if (token.size() < 16) {
        *error = "the token in " + path + " is shorter than 16 characters";
        return "";
    }
    for (char c : token) {
        // The lower bound 0x21 excludes the space, so a blank inside the token is refused as well.
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
            *error = "the token in " + path + " may hold only visible ASCII characters";
            return "";
        }
    }
    return token;
}

HttpResponse WithPageHeaders(HttpResponse res) {
    res.Set("X-Content-Type-Options", "nosniff");
    res.Set("X-Frame-Options", "DENY");
    res.Set("Referrer-Policy", "no-referrer");
    res.Set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'");
    // A Cache-Control already present is kept; no-store is only the default.
    if (!res.Has("Cache-Control")) res.Set("Cache-Control", "no-store");
    return res;
}

void SendWithPageHeaders(const Reply& reply, HttpResponse res) { reply(WithPageHeaders(std::move(res))); }

}  // namespace quenby::http
