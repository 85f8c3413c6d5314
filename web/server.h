// quenby-web's HTTP side: the page, the API and the event stream, with the
// guard in front of them and the worker behind.
#pragma once

#include "common/remote_camera.h"
#include "common/http/guard.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quenby::web {

struct ServerSettings {
    std::string address = "127.0.0.1";
    int port = 8080;  // 0: any free port (tests)
    std::string token;  // required whenever `address` is not loopback
    std::vector<std::string> hostNames;
    std::string tlsCert, tlsKey;  // both or neither
    std::string lapseDirectory = ".";
    // Open at once; past it the longest-idle connection is closed for a
    // new one (within the descriptors the system allows).
    std::size_t maxConnections = 4096;
    std::size_t maxPerClient = 1024;  // open at once from one address
    std::size_t maxStreams = 1000;    // open event streams, within maxConnections
    int pingIntervalMs = 500;
    // A connection that sends nothing for this long is closed, as is one
    // whose request is not whole twice this long after its first byte.
    int idleSeconds = 5;
    // Event loops serving the connections; 0: one a core, at most 16.
    std::size_t threads = 0;
};

class Server {
public:
    Server(ServerSettings settings, common::RemoteCamera& camera);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving on threads of its own; false with `error`.
    bool Start(std::string* error);
    // The port bound (the one asked for, or the one given for 0).
    int Port() const;
    void Stop();

    // For tests and benchmarks.
    std::size_t Streams() const;
    std::size_t Connections() const;
    std::size_t ThumbnailsKept() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether TLS was built in (Linux builds, with Debian's OpenSSL).
bool TlsAvailable();

}  // namespace quenby::web
