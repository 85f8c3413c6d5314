/*
 * Turns the command line into settings, holds the help text and builds the addresses printed at
 * start. ParseOptions gives the shared option walk a table of handlers that write straight into
 * the result as values are met, and one check across options follows the walk. OpenUrls runs
 * later, once the server listens, since it needs the port in use.
 */
#include "web/options.h"

#include "common/http/guard.h"
#include "common/http/listen_address.h"

#include <cctype>
#include <fstream>

namespace quenby::web {
namespace {

ParsedOptions Bad(std::string error) {
    ParsedOptions parsed;
    parsed.what = ParsedOptions::Bad;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    using common::Given;
    ParsedOptions parsed;
    ServerSettings& settings = parsed.settings;
    // Makes a handler that stores the value as given. It refers to the field itself, not a copy,
    // so it may be used only while parsed lives. The empty string it returns means no complaint.
    auto file = [](std::string& field) {
        return [&field](const Given& given) {
            field = given.value;
            return std::string();
        };
    };
    const std::vector<common::Option> options = {
        common::Valued("--listen",
                       [&settings](const Given& given) -> std::string {
                           if (!http::ParseListen(given.value, &settings.address, &settings.port)) {
                               return "--listen needs ADDRESS[:PORT] (a port from 1 to 65535), not '" + given.value +
                                      "'";
                           }
                           return "";
                       }),
        common::Valued("--token-file", file(parsed.tokenFile)),
        common::Valued("--allow-host",
                       [&settings](const Given& given) -> std::string {
                           if (given.value.empty()) return "--allow-host needs a name";
                           // Each use adds a name; OpenUrls shows just the first.
                           settings.hostNames.push_back(given.value);
                           return "";
                       }),
        common::Valued("--tls-cert", file(settings.tlsCert)),
        common::Valued("--tls-key", file(settings.tlsKey)),
        common::Valued("--lapse-dir",
                       [&settings](const Given& given) -> std::string {
                           if (given.value.empty()) return "--lapse-dir needs a directory";
                           // ToOptions puts this directory in front of the frame name pattern, so
                           // a '%' here would become part of the pattern.
                           if (given.value.find('%') != std::string::npos) return "--lapse-dir may not contain '%'";
                           settings.lapseDirectory = given.value;
                           return "";
                       }),
    };
    // Assigns the base part alone: settings and tokenFile, filled by the handlers during the walk,
    // stay as they are.
    static_cast<common::Walked&>(parsed) = common::WalkOptions(args, options);
    // One given without the other makes the two empty() results differ. Help, version and an
    // earlier error keep their own outcome.
    if (parsed.what == ParsedOptions::Run && settings.tlsCert.empty() != settings.tlsKey.empty()) {
        return Bad("--tls-cert and --tls-key go together");
    }
    return parsed;
}

// Not derived from the table in ParseOptions: a new or changed option must be edited in both
// places.
std::string Usage() {
    return "Usage: quenby-web [--listen ADDRESS[:PORT]] [--token-file FILE] [--allow-host NAME]...\n"
           "                  [--tls-cert FILE --tls-key FILE] [--lapse-dir DIR]\n"
           "Serves a page and an HTTP API that operate the camera of the running host.\n"
           "\n"
           "  --listen ADDRESS[:PORT]  where to listen (default 127.0.0.1:8080); any address\n"
           "                           but loopback needs a token\n"
           "  --token-file FILE        the token clients must send (first line of FILE);\n"
           "                           default off loopback: a random one, printed at start\n"
           "  --allow-host NAME        a DNS name of this machine that clients may use\n"
           "  --tls-cert FILE, --tls-key FILE\n"
           "                           serve HTTPS with this certificate and key (PEM)\n"
           "  --lapse-dir DIR          where time-lapse frames are filed (default: here)\n"
           "  -h, --help               show this help\n"
           "  --version                show the version\n";
}

std::vector<std::string> OpenUrls(const ServerSettings& settings, int port, bool tls,
                                  const std::vector<std::string>& interfaces, bool withToken) {
    std::vector<std::string> hosts;
    std::string address = settings.address;
    bool any = address == "0.0.0.0" || address == "[::]" || address == "::";
    if (!settings.hostNames.empty()) hosts.push_back(settings.hostNames.front());
    if (any) {
        for (const std::string& found : interfaces) {
            // Brackets keep an IPv6 address's colons apart from the one before the port: '::1'
            // becomes '[::1]'.
            hosts.push_back(found.find(':') != std::string::npos ? "[" + found + "]" : found);
        }
        // A machine with no interface up but loopback still answers there.
        if (hosts.empty()) hosts.push_back(address == "0.0.0.0" ? "127.0.0.1" : "[::1]");
    } else {
        // An address that already has its brackets is left alone, so '[::1]' is not wrapped twice.
        if (address.find(':') != std::string::npos && address.front() != '[') address = "[" + address + "]";
        hosts.push_back(address);
    }
    std::vector<std::string> urls;
    for (const std::string& host : hosts) {
        std::string url = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
        // The token is empty on loopback without a token file, and the address is then shown bare.
        if (withToken && !settings.token.empty()) url += "#token=" + settings.token;
        urls.push_back(url);
    }
    return urls;
}

}  // namespace quenby::web
