// quenby-web: the camera from a phone or another computer, through a page
// and an HTTP API served beside the host.
#include "common/library_camera.h"
#include "common/local_time.h"
#include "common/program_outcome.h"
#include "common/stop_signal.h"
#include "common/http/guard.h"
#include "common/http/interface_addresses.h"
#include "web/options.h"
#include "web/server.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quenby::web;
    // Before any other thread: see common::StopSignal. A client that goes
    // away mid-answer is a failed write, not the end of the server (TLS
    // writes through OpenSSL, which cannot ask send() to spare the signal).
    quenby::common::StopSignal::Settings stops;
    stops.ignoreBrokenPipe = true;
    quenby::common::StopSignal stop(stops);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedOptions parsed = ParseOptions(args);
    if (parsed.what != ParsedOptions::Run) {
        return quenby::common::WriteOutcome("quenby-web",
                                            quenby::common::Answer({"quenby-web", QUENBY_VERSION, Usage()}, parsed));
    }
    ServerSettings settings = parsed.settings;
    if (!parsed.tokenFile.empty()) {
        std::string error;
        settings.token = quenby::http::ReadToken(parsed.tokenFile, &error);
        if (settings.token.empty()) {
            std::fprintf(stderr, "quenby-web: %s\n", error.c_str());
            return kExitUsage;
        }
    } else if (!quenby::http::IsLoopback(settings.address)) {
        settings.token = quenby::http::NewToken();
        if (settings.token.empty()) {
            std::fprintf(stderr, "quenby-web: the system gave no randomness for a token; use --token-file\n");
            return kExitCannotServe;
        }
    }
    // The time-lapse names its frames by local time.
    quenby::common::LoadTimeZone();
    quenby::common::LibraryCamera camera(quenby::common::CallsButZoom());
    Server server(settings, camera);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "quenby-web: %s\n", error.c_str());
        return kExitCannotServe;
    }
    bool tls = !settings.tlsCert.empty();
    bool ipv6 = settings.address == "::" || settings.address == "[::]";
    std::vector<std::string> interfaces;
    if (ipv6 || settings.address == "0.0.0.0") interfaces = quenby::http::InterfaceAddresses(true, ipv6);
    bool tokenFromFile = !parsed.tokenFile.empty();
    for (const std::string& url : OpenUrls(settings, server.Port(), tls, interfaces, !tokenFromFile)) {
        std::printf("quenby-web: serving %s\n", url.c_str());
    }
    if (tokenFromFile) {
        std::printf("quenby-web: the token is the one in %s (open the address with #token=TOKEN after it)\n",
                    parsed.tokenFile.c_str());
    }
    std::printf("quenby-web: Ctrl+C stops\n");
    std::fflush(stdout);
    stop.Wait();
    server.Stop();
    std::printf("quenby-web: stopped\n");
    return 0;
}
