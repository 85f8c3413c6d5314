// quenby-web over TLS, against the host simulator: a client that trusts the
// server's certificate shoots; a plain-HTTP client, an Origin of the wrong
// scheme and a certificate without its key get nowhere. Where the build has
// no TLS (the Windows builds), the server must refuse to start, not serve
// in the clear.
#include "tests/support/files.h"
#include "tests/support/test_world.h"
#include "common/library_camera.h"
#include "web/server.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#ifdef QUENBY_TLS
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace quenby::testing {
namespace {

using Json = nlohmann::json;

class TlsTest : public HostTest {
protected:
    void TearDown() override {
        if (server_) server_->Stop();
        server_.reset();
        HostTest::TearDown();
    }

    // Starts a server with this certificate and key; the error when it
    // will not start.
    bool Serve(const std::string& cert, const std::string& key, std::string* error, int idleSeconds = 5) {
        web::ServerSettings settings;
        settings.idleSeconds = idleSeconds;
        settings.port = 0;
        settings.pingIntervalMs = 100;
        settings.lapseDirectory = scratch_.str();
        settings.tlsCert = cert;
        settings.tlsKey = key;
        server_ = std::make_unique<web::Server>(settings, camera_);
        return server_->Start(error);
    }

    std::string File(const char* name) const { return (scratch_.path() / name).string(); }

    common::LibraryCamera camera_{common::CallsButZoom()};
    ScratchDir scratch_;
    std::unique_ptr<web::Server> server_;
};

#ifdef QUENBY_TLS

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A fresh key, and a certificate for 127.0.0.1 signed by that key, as PEM files.
bool WriteSelfSigned(const std::string& certPath, const std::string& keyPath) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    ExtensionPtr altName(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
    if (!altName || !X509_add_ext(cert.get(), altName.get(), -1)) return false;
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
    std::unique_ptr<std::FILE, FileCloser> certFile(std::fopen(certPath.c_str(), "w"));
    std::unique_ptr<std::FILE, FileCloser> keyFile(std::fopen(keyPath.c_str(), "w"));
    return certFile && keyFile && PEM_write_X509(certFile.get(), cert.get()) &&
           PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

TEST_F(TlsTest, AClientThatTrustsTheCertificateShootsOverTls) {
    ASSERT_TRUE(WriteSelfSigned(File("cert.pem"), File("key.pem")));
    std::string error;
    ASSERT_TRUE(Serve(File("cert.pem"), File("key.pem"), &error)) << error;
    const int port = server_->Port();

    TlsClient client("127.0.0.1", port);
    client.set_ca_cert_path(File("cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(90, 0);
    auto status = client.Get("/api/status");
    ASSERT_TRUE(status) << ToString(status.error());
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(Json::parse(status->body)["state"], "running");

    // A change must come from this server's own page: https, this port.
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    auto shot = client.Post("/api/shoot", {{"Origin", origin}}, "{}", "application/json");
    ASSERT_TRUE(shot) << ToString(shot.error());
    ASSERT_EQ(shot->status, 200) << shot->body;
    EXPECT_TRUE(IsJpeg(Json::parse(shot->body)["path"].get<std::string>()));

    auto plainOrigin =
        client.Post("/api/shoot", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}, "{}", "application/json");
    ASSERT_TRUE(plainOrigin);
    EXPECT_EQ(plainOrigin->status, 403);

    // The clear-text protocol on the TLS port gets no answer at all.
    HttpClient plain("127.0.0.1", port);
    plain.set_read_timeout(5, 0);
    auto inClear = plain.Get("/api/status");
    EXPECT_FALSE(inClear && inClear->status == 200);
}

// The bounds on a request hold inside TLS too: 20,000 headers are
// answered 431, a chunked body of 1 MiB 413, and the next client is served.
TEST_F(TlsTest, OversizedRequestsAreRefusedOverTls) {
    ASSERT_TRUE(WriteSelfSigned(File("cert.pem"), File("key.pem")));
    std::string error;
    ASSERT_TRUE(Serve(File("cert.pem"), File("key.pem"), &error)) << error;
    auto client = [&] {
        auto c = std::make_unique<TlsClient>("127.0.0.1", server_->Port());
        c->set_ca_cert_path(File("cert.pem").c_str());
        c->enable_server_certificate_verification(true);
        c->set_read_timeout(30, 0);
        return c;
    };
    Headers many;
    for (int i = 0; i < 20000; ++i) many.emplace("X-Pad-" + std::to_string(i), "0123456789");
    auto refused = client()->Get("/api/status", many);
    ASSERT_TRUE(refused) << ToString(refused.error());
    EXPECT_EQ(refused->status, 431);
    EXPECT_EQ(Json::parse(refused->body, nullptr, false).value("code", ""), "TOO_LARGE");
    // ... and so does the one on a body, here chunked (no length said).
    const std::string origin = "https://127.0.0.1:" + std::to_string(server_->Port());
    std::string chunk(4096, ' ');
    auto tooLong = client()->Post(
        "/api/settings", {{"Origin", origin}},
        [&chunk](std::size_t offset, DataSink& sink) {
            if (offset >= (1u << 20)) {
                sink.done();
                return true;
            }
            return sink.write(chunk.data(), chunk.size());
        },
        "application/json");
    ASSERT_TRUE(tooLong) << ToString(tooLong.error());
    EXPECT_EQ(tooLong->status, 413);
    EXPECT_EQ(Json::parse(tooLong->body, nullptr, false).value("code", ""), "TOO_LARGE");
    auto status = client()->Get("/api/status");
    ASSERT_TRUE(status) << ToString(status.error());
    EXPECT_EQ(status->status, 200);
}

// A large answer over TLS needs only to move within the idle limit, not to
// be sent whole within it: a reader that pauses now and then gets it all.
TEST_F(TlsTest, ALargeAnswerReachesAReaderThatPauses) {
    ASSERT_TRUE(WriteSelfSigned(File("cert.pem"), File("key.pem")));
    std::string error;
    ASSERT_TRUE(Serve(File("cert.pem"), File("key.pem"), &error, /*idleSeconds=*/1)) << error;
    TlsClient client("127.0.0.1", server_->Port());
    client.set_ca_cert_path(File("cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(30, 0);
    auto shot = client.Post("/api/shoot", {{"Origin", "https://127.0.0.1:" + std::to_string(server_->Port())}}, "{}",
                            "application/json");
    ASSERT_TRUE(shot) << ToString(shot.error());
    ASSERT_EQ(shot->status, 200) << shot->body;
    const std::size_t size = 16 << 20;
    {
        std::ofstream big(Json::parse(shot->body)["path"].get<std::string>(), std::ios::binary | std::ios::trunc);
        big << std::string(size, '\xff');
    }
    std::size_t received = 0;
    std::size_t nextPause = 1 << 20;
    auto picture = client.Get(Json::parse(shot->body)["picture"]["url"].get<std::string>(), [&](const char*, std::size_t length) {
        received += length;
        if (received >= nextPause) {  // half the idle limit, once a MiB: 8 s in all
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            nextPause += 1 << 20;
        }
        return true;
    });
    ASSERT_TRUE(picture) << ToString(picture.error()) << " after " << received << " bytes";
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(received, size);
}

TEST_F(TlsTest, AClientThatDoesNotTrustTheCertificateGetsNothing) {
    ASSERT_TRUE(WriteSelfSigned(File("cert.pem"), File("key.pem")));
    ASSERT_TRUE(WriteSelfSigned(File("other.pem"), File("other-key.pem")));
    std::string error;
    ASSERT_TRUE(Serve(File("cert.pem"), File("key.pem"), &error)) << error;
    TlsClient client("127.0.0.1", server_->Port());
    client.set_ca_cert_path(File("other.pem").c_str());
    client.enable_server_certificate_verification(true);
    auto status = client.Get("/api/status");
    EXPECT_FALSE(status);
    EXPECT_EQ(status.error(), HttpError::ServerVerification);
}

TEST_F(TlsTest, ACertificateWithoutItsKeyIsRefused) {
    ASSERT_TRUE(WriteSelfSigned(File("cert.pem"), File("key.pem")));
    ASSERT_TRUE(WriteSelfSigned(File("other.pem"), File("other-key.pem")));
    struct Case {
        const char* cert;
        const char* key;
    };
    const Case cases[] = {
        {"cert.pem", "other-key.pem"},  // another certificate's key
        {"cert.pem", "missing.pem"},
        {"missing.pem", "key.pem"},
        {"key.pem", "cert.pem"},  // the two swapped
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Serve(File(c.cert), File(c.key), &error)) << c.cert << " + " << c.key;
        EXPECT_EQ(error, "cannot use the TLS certificate and key") << c.cert << " + " << c.key;
        server_->Stop();
        server_.reset();
    }
}

#else

TEST_F(TlsTest, ABuildWithoutTlsRefusesToServeRatherThanServeInTheClear) {
    std::string error;
    EXPECT_FALSE(Serve(File("cert.pem"), File("key.pem"), &error));
    EXPECT_EQ(error, "this build has no TLS");
}

#endif

}  // namespace
}  // namespace quenby::testing
