// OpenSSL as the Windows builds link it (cross-built from Debian's source,
// static): a server and a client in one process, joined by a memory BIO
// pair, complete a TLS handshake and carry bytes both ways, and a client
// refuses a certificate it has no reason to trust. Key generation, the
// random source, the ciphers and certificate checks all run, without a
// network.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace quenby::testing {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Connection = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

// OpenSSL's queued errors, oldest first, for a failure's message.
std::string Errors() {
    std::string text;
    char line[256];
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, line, sizeof line);
        text += line;
        text += '\n';
    }
    return text;
}

struct Identity {
    Key key;
    Certificate certificate;
};

// A new P-256 key and a certificate for `host` that it signs itself.
Identity SelfSigned(const char* host) {
    Identity id{Key(EVP_EC_gen("P-256")), Certificate(X509_new())};
    if (!id.key || !id.certificate) return {};
    X509* c = id.certificate.get();
    X509_set_version(c, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 60 * 60);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
    X509_set_issuer_name(c, name);
    X509_set_pubkey(c, id.key.get());
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
    const std::string alt = std::string("DNS:") + host;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, alt.c_str());
    const bool signed_ok = ext && X509_add_ext(c, ext, -1) && X509_sign(c, id.key.get(), EVP_sha256()) > 0;
    X509_EXTENSION_free(ext);
    if (!signed_ok) return {};
    return id;
}

Context Server(const Identity& id) {
    Context ctx(SSL_CTX_new(TLS_server_method()));
    if (ctx && (SSL_CTX_use_certificate(ctx.get(), id.certificate.get()) != 1 ||
                SSL_CTX_use_PrivateKey(ctx.get(), id.key.get()) != 1))
        ctx.reset();
    return ctx;
}

// A client that trusts `anchor` alone and verifies the peer's certificate.
Context Client(X509* anchor) {
    Context ctx(SSL_CTX_new(TLS_client_method()));
    if (ctx && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), anchor) != 1) ctx.reset();
    if (ctx) SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

struct Link {
    Connection client, server;
};

// The two ends of one memory BIO pair, each owned by its connection.
Link Join(SSL_CTX* client_ctx, SSL_CTX* server_ctx, const char* expected_host) {
    Link link{Connection(SSL_new(client_ctx)), Connection(SSL_new(server_ctx))};
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    if (!link.client || !link.server || BIO_new_bio_pair(&client_end, 0, &server_end, 0) != 1) return {};
    SSL_set_bio(link.client.get(), client_end, client_end);
    SSL_set_bio(link.server.get(), server_end, server_end);
    SSL_set_connect_state(link.client.get());
    SSL_set_accept_state(link.server.get());
    SSL_set1_host(link.client.get(), expected_host);
    return link;
}

bool Waiting(SSL* ssl, int result) {
    const int e = SSL_get_error(ssl, result);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
}

// Steps both ends in turn until both are done or one fails; a TLS 1.3
// handshake takes two or three rounds, so the bound is generous.
bool Handshake(const Link& link) {
    for (int round = 0; round < 16; ++round) {
        const int c = SSL_do_handshake(link.client.get());
        if (c != 1 && !Waiting(link.client.get(), c)) return false;
        const int s = SSL_do_handshake(link.server.get());
        if (s != 1 && !Waiting(link.server.get(), s)) return false;
        if (c == 1 && s == 1) return true;
    }
    return false;
}

// What `from` writes, as `to` reads it.
std::string Carry(SSL* from, SSL* to, const std::string& text) {
    if (SSL_write(from, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return "";
    char buf[64] = {};
    const int n = SSL_read(to, buf, sizeof buf);
    return n > 0 ? std::string(buf, n) : "";
}

TEST(TlsOverMemory, HandshakeCompletesAndCarriesBytesBothWays) {
    const Identity server_id = SelfSigned("localhost");
    ASSERT_TRUE(server_id.certificate) << Errors();
    Context server = Server(server_id);
    Context client = Client(server_id.certificate.get());
    ASSERT_TRUE(server && client) << Errors();
    const Link link = Join(client.get(), server.get(), "localhost");
    ASSERT_TRUE(link.client) << Errors();

    ASSERT_TRUE(Handshake(link)) << Errors();
    EXPECT_EQ(SSL_get_verify_result(link.client.get()), X509_V_OK);
    EXPECT_EQ(SSL_version(link.client.get()), TLS1_3_VERSION);
    EXPECT_EQ(Carry(link.client.get(), link.server.get(), "ping"), "ping") << Errors();
    EXPECT_EQ(Carry(link.server.get(), link.client.get(), "pong"), "pong") << Errors();
}

TEST(TlsOverMemory, ClientRefusesACertificateItHasNoReasonToTrust) {
    const Identity server_id = SelfSigned("localhost");
    // The same name, another key: what an impostor would present.
    const Identity other_id = SelfSigned("localhost");
    ASSERT_TRUE(server_id.certificate && other_id.certificate) << Errors();
    Context server = Server(server_id);
    ASSERT_TRUE(server) << Errors();
    struct Case {
        const char* what;
        X509* anchor;
        const char* expected_host;
        long verify_result;
    };
    const Case cases[] = {
        {"trusts another key's certificate", other_id.certificate.get(), "localhost",
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"expects another name", server_id.certificate.get(), "elsewhere.example", X509_V_ERR_HOSTNAME_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Context client = Client(c.anchor);
        ASSERT_TRUE(client) << Errors();
        const Link link = Join(client.get(), server.get(), c.expected_host);
        ASSERT_TRUE(link.client) << Errors();
        EXPECT_FALSE(Handshake(link));
        EXPECT_EQ(SSL_get_verify_result(link.client.get()), c.verify_result);
        ERR_clear_error();
    }
}

}  // namespace
}  // namespace quenby::testing
