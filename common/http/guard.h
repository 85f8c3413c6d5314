// Who may ask a server anything (quenby-web, quenby-rig serve): the checks
// every request passes before it reaches a handler. Pure functions of the
// request's headers, so that they can be checked as a table.
#pragma once

#include "common/http/http_engine.h"

#include <string>
#include <vector>

namespace quenby::http {

struct GuardSettings {
    int port = 0;
    bool tls = false;
    // Empty: no token is asked for (loopback only).
    std::string token;
    // Names besides IP literals and "localhost" that the Host header may
    // give (--allow-host): DNS names that resolve to this machine.
    std::vector<std::string> hostNames;
};

enum class Verdict {
    Allowed,
    BadHost,     // 421: a Host this server does not answer to (DNS rebinding)
    NoToken,     // 401
    WrongToken,  // 401
    BadOrigin,   // 403: a change asked for by a page of another origin
};

struct RequestHeaders {
    std::string method;
    std::string host;          // empty when absent
    std::string origin;        // empty when absent
    std::string token;         // X-Quenby-Token, empty when absent
    bool hasOrigin = false;
    bool hasToken = false;
};

Verdict Check(const GuardSettings& settings, const RequestHeaders& request);

// Whether `host` (a Host header: name or [v6], optional :port) names this server.
bool HostNamesServer(const GuardSettings& settings, const std::string& host);

// Compares in a time that depends on the length of `given` only, never on
// where the first difference is.
bool SameSecret(const std::string& expected, const std::string& given);

// A token of 32 random bytes as 64 hex digits; empty when the system gives
// no randomness.
std::string NewToken();

// Whether an address (as given to --listen) is the loopback interface only.
bool IsLoopback(const std::string& address);

// The token in the first line of a --token-file, trimmed; empty with
// `error` when it cannot be read or is not one (under 16 characters, or
// anything but visible ASCII).
std::string ReadToken(const std::string& path, std::string* error);

// What every answer of a page's server carries: no sniffing, no framing,
// no referrer, content from its own origin only, and no caching unless the
// answer says otherwise.
HttpResponse WithPageHeaders(HttpResponse res);

// Answers through `reply` with those headers.
void SendWithPageHeaders(const Reply& reply, HttpResponse res);

}  // namespace quenby::http
