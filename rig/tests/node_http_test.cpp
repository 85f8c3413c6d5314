// quenby-node's picture server: the token first, then only the ids the
// node filed, never a path from the request.
#include "rig/init_tls.h"
#include "rig/node/picture_cert.h"
#include "rig/node/shot_server.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quenby::rig {
namespace {

// Checks how a node hands out pictures over HTTP, in three stages. Requests go straight to
// AnswerShot with no socket, then through a running ShotServer on loopback, then through one that
// speaks TLS with certificates made for the test. All of them share one fixture: a scratch folder
// with two pictures, and a Find lookup that knows the id S1 alone, so a file merely lying in the
// folder can be told from a filed one. The TLS fixture builds on that one and adds a second folder
// for certificates and keys.
const std::string kToken = "token-0123456789abcdef";

class NodeHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        filed_ = (dir_.path() / "S1.jpg").string();
        // The explicit length carries the text past its embedded NUL; built from the bare literal,
        // the string would end after 13 bytes. A server that treats the body as a C string
        // therefore fails the comparisons below.
        std::ofstream(filed_, std::ios::binary) << std::string("\xff\xd8 a picture \0 with a NUL", 24);
        std::ofstream(dir_.path() / "S2.jpg") << "on the disk, but not filed by the node";
    }
    // Stands in for the node's record of filed shots. S2 gives nullopt although S2.jpg exists,
    // which is what makes its 404 meaningful.
    std::optional<std::string> Find(const std::string& id) {
        if (id == "S1") return filed_;
        return std::nullopt;
    }
    http::HttpResponse Ask(const std::string& method, const std::string& path, const std::string* token) {
        http::HttpRequest request;
        request.method = method;
        request.target = path;
        request.path = path;
        // A null pointer sends no header at all, while a pointer to an empty string sends the
        // header with an empty value; both cases are tried.
        if (token) request.headers.push_back({"X-Quenby-Token", *token});
        return node::AnswerShot(request, kToken, [this](const std::string& id) { return Find(id); });
    }
    ::quenby::testing::ScratchDir dir_;
    std::string filed_;
};

TEST_F(NodeHttpTest, EachRequestGetsItsAnswer) {
    // Differs from kToken in the case of its last letter alone, so a comparison that ignores case
    // or stops early would let it in. The longer one catches a comparison that stops at the end of
    // the expected token.
    const std::string wrong = "token-0123456789abcdeF";
    const std::string longer = kToken + "x";
    const std::string empty;
    struct Case {
        std::string method, path;
        const std::string* token;
        int status;
    };
    // The order of the checks shows in the statuses: an unknown picture without a token is 401,
    // not 404, so a caller without the token can't learn which ids exist. With the token, a wrong
    // method is 405, and a path that isn't exactly a filed id plus .jpg is 404, even where it
    // would resolve to a real file.
    const Case cases[] = {
        {"GET", "/shots/S1.jpg", nullptr, 401},
        {"GET", "/shots/S1.jpg", &wrong, 401},
        {"GET", "/shots/S1.jpg", &longer, 401},
        {"GET", "/shots/S1.jpg", &empty, 401},
        {"GET", "/shots/nothing.jpg", nullptr, 401},
        {"GET", "/shots/S1.jpg", &kToken, 200},
        {"HEAD", "/shots/S1.jpg", &kToken, 200},
        {"POST", "/shots/S1.jpg", &kToken, 405},
        {"GET", "/shots/S2.jpg", &kToken, 404},
        {"GET", "/shots/../S1.jpg", &kToken, 404},
        {"GET", "/shots/..%2FS1.jpg", &kToken, 404},
        {"GET", "/shots/S1.jpg/", &kToken, 404},
        {"GET", "/shots/.quenby-node-journal", &kToken, 404},
        {"GET", "/shots/S1", &kToken, 404},
        {"GET", "/", &kToken, 404},
    };
    for (const Case& c : cases) {
        http::HttpResponse response = Ask(c.method, c.path, c.token);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    }
}

TEST_F(NodeHttpTest, AFiledShotComesWholeWithItsTypeAndTag) {
    http::HttpResponse response = Ask("GET", "/shots/S1.jpg", &kToken);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::string("\xff\xd8 a picture \0 with a NUL", 24));
    std::string type, etag;
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Type") type = value;
        if (name == "ETag") etag = value;
    }
    EXPECT_EQ(type, "image/jpeg");
    // Fatal, because the second request sends this tag back and would prove nothing with an empty
    // one.
    ASSERT_FALSE(etag.empty());
    http::HttpRequest again;
    again.method = "GET";
    again.path = again.target = "/shots/S1.jpg";
    again.headers = {{"X-Quenby-Token", kToken}, {"If-None-Match", etag}};
    // Sending the tag back as If-None-Match gets 304, so an unchanged picture isn't sent twice.
    EXPECT_EQ(node::AnswerShot(again, kToken, [this](const std::string& id) { return Find(id); }).status, 304);
}

TEST(NodeSecretTest, EqualOnlyWhenWhollyEqual) {
    EXPECT_TRUE(node::SameSecret("abc", "abc"));
    EXPECT_FALSE(node::SameSecret("abc", "abd"));
    EXPECT_FALSE(node::SameSecret("abc", "abcd"));
    EXPECT_FALSE(node::SameSecret("abcd", "abc"));
    // Two empty strings are equal yet refused, so a server left without a token isn't opened by an
    // empty header.
    EXPECT_FALSE(node::SameSecret("", "")) << "no token is never a token";
}

TEST_F(NodeHttpTest, ServedOnLoopback) {
    node::ShotServerSettings settings;
    settings.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so parallel runs don't collide; the real number is
    // read from Port() after Start.
    settings.port = 0;
    settings.token = kToken;
    node::ShotServer server(settings, [this](const std::string& id) { return Find(id); });
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    quenby::testing::HttpClient client("127.0.0.1", server.Port());
    auto got = client.Get("/shots/S1.jpg", {{"X-Quenby-Token", kToken}});
    ASSERT_TRUE(got) << quenby::testing::ToString(got.error());
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, std::string("\xff\xd8 a picture \0 with a NUL", 24));
    EXPECT_EQ(got->get_header_value("Content-Length"), "24");
    auto refused = client.Get("/shots/S1.jpg");
    // A refusal is still a complete HTTP answer, so the result must hold a response before its
    // status is read.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // The word occurs in the stored bytes, so finding it would mean the picture leaked into the
    // refusal.
    EXPECT_EQ(refused->body.find("picture"), std::string::npos);
    server.Stop();
}

// A rig's CA and two nodes' certificates, as init makes them, in files.
class NodeHttpsTest : public NodeHttpTest {
protected:
    void SetUp() override {
        // The base has to run first: it writes the pictures and sets filed_, which Find returns.
        NodeHttpTest::SetUp();
        RigTls tls;
        std::string error;
        ASSERT_TRUE(MakeRigTls("127.0.0.1", {"cam01", "cam02"}, &tls, &error)) << error;
        quenby::testing::WriteFile(At("rig-ca.pem"), tls.caCert);
        for (const auto& [name, issued] : tls.nodes) {
            quenby::testing::WriteFile(At(name + ".pem"), issued.cert);
            quenby::testing::WriteFile(At(name + ".key"), issued.key);
        }
    }
    // Certificates and keys live in tls_, apart from the pictures in dir_.
    std::string At(const std::string& name) const { return (tls_.path() / name).string(); }
    // Starts a TLS server on a free port and returns null when Start fails, with the reason in
    // error. The lookup captures the fixture, so the server must not outlive the test.
    std::unique_ptr<node::ShotServer> Serve(const std::string& cert, const std::string& key, std::string* error) {
        node::ShotServerSettings settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.token = kToken;
        settings.tlsCert = At(cert);
        settings.tlsKey = At(key);
        auto server = std::make_unique<node::ShotServer>(settings, [this](const std::string& id) { return Find(id); });
        if (!server->Start(error)) return nullptr;
        return server;
    }
    quenby::testing::HttpResult Fetch(int port, const std::string& expectedName) {
        quenby::testing::TlsClient client("127.0.0.1", port);
        client.set_ca_cert_path(At("rig-ca.pem"));
        client.enable_server_certificate_verification(true);
        client.set_server_name(expectedName);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        return client.Get("/shots/S1.jpg", {{"X-Quenby-Token", kToken}});
    }
    ::quenby::testing::ScratchDir tls_;
};

TEST_F(NodeHttpsTest, ServesOverTlsToAClientTrustingTheRigsCaAndCheckingTheNodesName) {
    std::string error;
    auto server = Serve("cam01.pem", "cam01.key", &error);
    ASSERT_TRUE(server) << error;
    auto got = Fetch(server->Port(), "cam01");
    ASSERT_TRUE(got) << quenby::testing::ToString(got.error());
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, std::string("\xff\xd8 a picture \0 with a NUL", 24));

    // A client expecting another node, or the address itself, is not satisfied.
    for (const char* other : {"cam02", "127.0.0.1", "localhost"}) {
        SCOPED_TRACE(other);
        auto wrong = Fetch(server->Port(), other);
        ASSERT_FALSE(wrong);
        // The kind of error matters: a refused connection or a timeout would also give no
        // response, but would say nothing about the name check.
        EXPECT_EQ(wrong.error(), quenby::testing::HttpError::ServerVerification);
    }
    // Nothing of a picture in the clear on that port.
    quenby::testing::HttpClient plain("127.0.0.1", server->Port());
    plain.set_connection_timeout(10);
    plain.set_read_timeout(10);
    auto clear = plain.Get("/shots/S1.jpg", {{"X-Quenby-Token", kToken}});
    // Either no response or a status other than 200 will do; testing clear first also keeps the
    // status from being read when there is none.
    EXPECT_FALSE(clear && clear->status == 200);
    server->Stop();
}

TEST_F(NodeHttpsTest, ACertificateThatCannotBeUsedIsSaidAtTheStart) {
    std::string error;
    EXPECT_FALSE(Serve("cam01.pem", "cam02.key", &error)) << "another node's key";
    // The message has to point at the certificate, so that whoever set up the node knows where to
    // look.
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    EXPECT_FALSE(Serve("cam01.pem", "nothing.key", &error));
    EXPECT_FALSE(Serve("rig-ca.pem", "cam01.key", &error));

    // Has the opening line of a PEM block but no end, so the file can be read and still yields no
    // certificate. That keeps this case apart from the missing file.
    quenby::testing::WriteFile(At("not-a-cert.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n");
    struct Case {
        std::string file, name;
        const char* says;  // empty: usable
    };
    // cam0 is the start of cam01, so a prefix match would wrongly accept it.
    const Case cases[] = {
        {"cam01.pem", "cam01", ""},
        {"cam02.pem", "cam02", ""},
        {"cam01.pem", "CAM01", ""},  // a DNS name has no case
        {"cam02.pem", "cam01", "does not name cam01"},
        {"cam01.pem", "cam0", "does not name cam0"},
        {"rig-ca.pem", "cam01", "does not name cam01"},
        {"not-a-cert.pem", "cam01", "holds no PEM certificate"},
        {"missing.pem", "cam01", "cannot read the certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " for " + c.name);
        std::string problem = node::PictureCertProblem(At(c.file), c.name);
        // Usable certificates need their own branch: searching for an empty text succeeds at
        // position 0 of any string, so the check below would pass whatever the problem said.
        if (*c.says == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        }
    }
}

}  // namespace
}  // namespace quenby::rig
