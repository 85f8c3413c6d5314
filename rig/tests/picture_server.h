// A node's picture server as the rig's contract has it, on loopback: one
// picture under /shots/, behind the node's token; over HTTPS with the
// certificate given, in plain HTTP without one.
#pragma once

#include "common/http/http_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace quenby::rig::testing {

class PictureServer {
public:
    PictureServer(std::string token, std::string bytes, const std::string& cert = "", const std::string& key = "")
        : token_(std::move(token)), bytes_(std::move(bytes)), https_(!cert.empty()) {
        http::EngineSettings settings;
        settings.port = 0;
        settings.tlsCert = cert;
        settings.tlsKey = key;
        engine_ = std::make_unique<http::HttpEngine>(
            settings,
            [this](http::HttpRequest request, http::Reply reply) {
                http::HttpResponse response;
                if (request.Header("X-Quenby-Token") != token_) {
                    response.status = 401;
                } else if (request.path.rfind("/shots/", 0) != 0) {
                    response.status = 404;
                } else {
                    response.Set("Content-Type", "image/jpeg");
                    response.body = bytes_;
                }
                reply(response);
            },
            [](int status, const std::string&, const std::string& message) {
                http::HttpResponse response;
                response.status = status;
                response.body = message;
                return response;
            });
        std::string error;
        listening_ = engine_->Listen(&error);
        EXPECT_TRUE(listening_) << error;
        if (listening_) engine_->Serve();
    }
    ~PictureServer() {
        if (listening_) {
            engine_->BeginStop();
            engine_->Finish();
        }
    }
    PictureServer(const PictureServer&) = delete;
    PictureServer& operator=(const PictureServer&) = delete;

    // Its address, in the scheme it serves unless another is asked for.
    std::string Url(const char* scheme = nullptr) const {
        return std::string(scheme != nullptr ? scheme : https_ ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(engine_->Port());
    }

private:
    std::string token_;
    std::string bytes_;
    bool https_;
    std::unique_ptr<http::HttpEngine> engine_;
    bool listening_ = false;
};

}  // namespace quenby::rig::testing
