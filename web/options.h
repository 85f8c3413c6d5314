// quenby-web's command line.
#pragma once

#include "common/option_walk.h"
#include "web/server.h"

#include <string>
#include <vector>

namespace quenby::web {

// What the walk made of the line (Run, Help, Version, or Bad with its
// one line), and for Run what the server is to do.
struct ParsedOptions : common::Walked {
    ServerSettings settings;
    std::string tokenFile;
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::string Usage();


// The addresses a person opens: where the server listens, or for 0.0.0.0
// and [::] each of `interfaces` (the machine's own, numeric), after the
// first --allow-host name; with `withToken`, the token after '#' (never
// sent to the server in the address itself, so it stays out of logs and
// Referer). A token read from a file is not shown: the file is named.
std::vector<std::string> OpenUrls(const ServerSettings& settings, int port, bool tls,
                                  const std::vector<std::string>& interfaces, bool withToken);

inline constexpr int kExitUsage = 64;
inline constexpr int kExitCannotServe = 69;  // EX_UNAVAILABLE

}  // namespace quenby::web
