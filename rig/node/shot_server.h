// The node's pictures over HTTP (HTTPS when given a certificate), on the
// project's engine: GET (or HEAD)
// /shots/ID.jpg with the node's token in X-Quenby-Token, and nothing
// else. The id picks an entry of the node's own list of filed shots; no
// part of a request is ever taken as a path.
#pragma once

#include "common/http/http_engine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenby::rig::node {

inline constexpr int kDefaultPicturePort = 8470;

// Where shot `id` was filed, or none for an id the node has not filed.
using FindShot = std::function<std::optional<std::string>(const std::string& id)>;

// Whether two secrets are equal, in a time that does not tell how much
// of them matched.
bool SameSecret(const std::string& a, const std::string& b);

// The answer to one request, without a socket.
http::HttpResponse AnswerShot(const http::HttpRequest& request, const std::string& token, const FindShot& find);

struct ShotServerSettings {
    std::string address = "0.0.0.0";
    int port = kDefaultPicturePort;  // 0: any free port (tests)
    std::string token;
    std::string tlsCert, tlsKey;  // PEM files, both or neither: HTTPS only
};

class ShotServer {
public:
    ShotServer(ShotServerSettings settings, FindShot find);
    ~ShotServer();
    ShotServer(const ShotServer&) = delete;
    ShotServer& operator=(const ShotServer&) = delete;

    // Binds and serves on a thread of its own; false with `error`.
    bool Start(std::string* error);
    int Port() const;
    void Stop();

private:
    ShotServerSettings settings_;
    FindShot find_;
    std::unique_ptr<http::HttpEngine> engine_;
};

}  // namespace quenby::rig::node
