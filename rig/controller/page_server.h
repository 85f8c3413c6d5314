// quenby-rig serve: the rig on a page. The nodes' statuses are kept as the
// broker sends them, a shot is asked for over HTTP and runs as `shoot
// --gather` runs it, one at a time, and the pictures it brought home are
// served by the shot's and node's names from the server's own list, never
// by a path from the request.
#pragma once

#include "common/program_outcome.h"
#include "common/stop_signal.h"
#include "rig/controller/commands.h"
#include "rig/controller/options.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quenby::rig::controller {

struct PageSettings {
    std::string address = "127.0.0.1";
    int port = 8090;     // 0: any free port
    std::string token;   // empty: none asked for (loopback only)
    // What each shot is fired with: gatherDir, deadlineMs, toleranceMs.
    RigOptions shot;
    std::size_t shotsKept = 1000;  // the oldest shots' pictures stop being served past it
};

class PageServer {
public:
    // `rig` is used from the server's own thread only, from Start to Stop.
    PageServer(PageSettings settings, Rig& rig);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Listens and starts taking the broker's messages; false with `error`
    // (a listener other than loopback without a token, a port taken).
    bool Start(std::string* error);
    int Port() const;
    // The shot under way ends first; one asked for but not begun is
    // answered 503.
    void Stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// `serve` as the program runs it: the token read or made, the address
// printed, then served until `stop`.
common::Outcome RunServe(Rig& rig, const RigOptions& options, common::StopSignal& stop);

}  // namespace quenby::rig::controller
