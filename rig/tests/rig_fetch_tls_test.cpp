// quenby-rig fetching from a node that serves HTTPS: only a certificate
// of the rig's own CA that names the node it expects is taken, whatever
// address it answers from, and an https:// address is never fetched in
// the clear or without the CA.
#include "common/http/http_engine.h"
#include "rig/controller/gather.h"
#include "rig/controller/picture_fetch.h"
#include "rig/init_tls.h"
#include "rig/sha256.h"
#include "rig/tests/picture_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace quenby::rig::controller {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "picture-token";
// The length is passed because the bytes include a NUL, at which a string built from the bare
// literal would end after 15 bytes. The count is 2 + 13 + 1 + 8 + 2 = 26.
const std::string kPicture = std::string("\xff\xd8 the picture \0 itself \xff\xd9", 26);

// Binary mode keeps the bytes as they lie on disk, so the result can be compared with kPicture. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight after.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A certificate that names `name` and signs itself: no CA's.
IssuedCert SelfSigned(const std::string& name) {
    IssuedCert made;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
    // A failure here returns both strings empty, which SetUp checks for through cert.
    if (!key || !cert) return made;
    // Versions count from zero, so 2 means X.509 v3, the version that allows the extension added
    // below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    // Valid from an hour ago to an hour ahead, so the refusal under test cannot come from the
    // dates.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    // The issuer is the certificate's own subject, and the signature below is made with its own
    // key: together these make it self-signed.
    X509_set_issuer_name(cert.get(), subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, since no other one stands behind it.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The name goes into the subject alternative name as well as the CN, so the certificate does
    // name the node and what is missing is the CA.
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, ("DNS:" + name).c_str());
    X509_add_ext(cert.get(), names, -1);
    // X509_add_ext puts a copy into the certificate, so this one still has to be freed here.
    X509_EXTENSION_free(names);
    // Signing comes last because the signature covers the fields and the extension set above; a
    // change after it would break the signature.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // Runs a PEM writer against a memory BIO and returns what it wrote. The data pointer refers to
    // the BIO's own buffer, so the text is copied into the string before the BIO is freed.
    auto pem = [](auto write) {
        std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(n));
    };
    made.cert = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
    // With no cipher given the key is written unencrypted, so it can be loaded without a
    // passphrase.
    made.key = pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return made;
}

// A node's picture server with the certificate given (none: plain HTTP).
class Server : public testing::PictureServer {
public:
    // The token and the picture are the same for each server here, so the cases differ by
    // certificate and not by what is served.
    Server(const std::string& cert, const std::string& key) : PictureServer(kToken, kPicture, cert, key) {}
};

// Gives each test a new folder with one trusted CA, rig-ca.pem, and certificates that should pass
// or fail against it. Tests start a Server on a pair of those files and call Fetch with the trust
// they want.
class FetchTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps runs going on at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("quenby-fetch-tls-" + std::to_string(std::random_device()()));
        fs::create_directories(dir_);
        RigTls rig, other;
        std::string error;
        ASSERT_TRUE(MakeRigTls("127.0.0.1", {"cam1", "cam2"}, &rig, &error)) << error;
        // A second call makes a second CA, so its cam1 has the right name under the wrong signer.
        // That CA's own certificate is not written out.
        ASSERT_TRUE(MakeRigTls("127.0.0.1", {"cam1"}, &other, &error)) << error;
        Write(At("rig-ca.pem"), rig.caCert);
        for (const auto& [name, issued] : rig.nodes) {
            Write(At(name + ".pem"), issued.cert);
            Write(At(name + ".key"), issued.key);
        }
        Write(At("other-cam1.pem"), other.nodes["cam1"].cert);
        Write(At("other-cam1.key"), other.nodes["cam1"].key);
        IssuedCert self = SelfSigned("cam1");
        ASSERT_FALSE(self.cert.empty());
        Write(At("self-cam1.pem"), self.cert);
        Write(At("self-cam1.key"), self.key);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so a half-filled folder is
    // removed too.
    void TearDown() override { fs::remove_all(dir_); }
    std::string At(const std::string& name) const { return (dir_ / name).string(); }

    // Goes through PictureAt and then FetchToFile. A refusal by PictureAt is put into the same
    // Fetched result, so the tests look for the words of either refusal in one place.
    Fetched Fetch(const std::string& url, const PictureTrust& trust) {
        PictureAddress address;
        std::string error;
        Fetched fetched;
        if (!PictureAt(url, "/shots/S1.jpg", trust, &address, &error)) {
            fetched.error = "not an address: " + error;
            return fetched;
        }
        // Clears what an earlier fetch left, so a file found afterwards came from this one. An
        // address refused above returns before this line and leaves such a file in place.
        fs::remove(At("fetched"));
        return FetchToFile(address, kToken, At("fetched"), 1 << 20, 10000);
    }

    fs::path dir_;
};

TEST_F(FetchTlsTest, TakesOnlyTheRigsCertificateForTheNodeItExpects) {
    Server cam1(At("cam1.pem"), At("cam1.key"));
    // The accepted case comes first: it shows that the CA, token and server work together, so the
    // refusals below come down to the certificate.
    Fetched fetched = Fetch(cam1.Url(), {At("rig-ca.pem"), "cam1"});
    ASSERT_TRUE(fetched.ok) << fetched.error;
    EXPECT_EQ(ReadAll(At("fetched")), kPicture);
    EXPECT_EQ(fetched.size, kPicture.size());

    struct Case {
        const char* what;
        std::string cert, key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"cam2's certificate where cam1 was expected", "cam2.pem", "cam2.key", "cam1"},
        {"cam1's certificate where cam2 was expected", "cam1.pem", "cam1.key", "cam2"},
        {"a self-signed certificate naming cam1", "self-cam1.pem", "self-cam1.key", "cam1"},
        {"another rig's certificate for cam1", "other-cam1.pem", "other-cam1.key", "cam1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server(At(c.cert), At(c.key));
        Fetched refused = Fetch(server.Url(), {At("rig-ca.pem"), c.expected});
        EXPECT_FALSE(refused.ok);
        // The four cases share one wording, which names the node that was expected and not the one
        // the certificate names.
        EXPECT_NE(refused.error.find("did not prove to be " + c.expected + " by the rig's CA"), std::string::npos)
            << refused.error;
        EXPECT_FALSE(fs::exists(At("fetched"))) << "no byte is taken from it";
    }
}

TEST_F(FetchTlsTest, AnHttpsAddressIsNeverFetchedInTheClearNorWithoutTheCa) {
    // A plain server at an https:// address: the handshake fails, no
    // second try without TLS.
    Server plain("", "");
    // Url("https") writes the https scheme although this server speaks plain HTTP.
    Fetched clear = Fetch(plain.Url("https"), {At("rig-ca.pem"), "cam1"});
    EXPECT_FALSE(clear.ok);
    EXPECT_NE(clear.error.find("did not prove to be cam1"), std::string::npos) << clear.error;
    EXPECT_FALSE(fs::exists(At("fetched")));

    Server cam1(At("cam1.pem"), At("cam1.key"));
    struct Case {
        const char* what;
        PictureTrust trust;
        const char* says;
    };
    // Each row spoils one part of the trust, while the server holds the right certificate for
    // cam1.
    const std::vector<Case> cases = {
        {"no CA", {"", "cam1"}, "name no CA (ca = ...)"},
        {"no node's name", {At("rig-ca.pem"), ""}, "no node's name"},
        {"a CA that is not there", {At("none.pem"), "cam1"}, "cannot read the rig's CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fetched refused = Fetch(cam1.Url(), c.trust);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find(c.says), std::string::npos) << refused.error;
        EXPECT_FALSE(fs::exists(At("fetched")));
    }
    // The CA does not make a plain address secure, nor stop it being fetched.
    Fetched plainOk = Fetch(plain.Url("http"), {At("rig-ca.pem"), "cam1"});
    EXPECT_TRUE(plainOk.ok) << plainOk.error;
}

TEST_F(FetchTlsTest, AGatherChecksEachNodeByItsOwnName) {
    Server cam1(At("cam1.pem"), At("cam1.key"));
    // cam2's status points at cam1's server: a node answering for another.
    std::vector<GatherJob> jobs(2);
    // The two jobs differ in nothing but the node's name, so the second can fail only for the name
    // it expects.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].node = i == 0 ? "cam1" : "cam2";
        jobs[i].picturesUrl = cam1.Url();
        jobs[i].url = "/shots/S1.jpg";
        jobs[i].sha256 = Sha256Hex(kPicture);
        jobs[i].size = kPicture.size();
        jobs[i].token = kToken;
    }
    GatherLimits limits;
    limits.caFile = At("rig-ca.pem");
    std::vector<Gathered> gathered = GatherPictures(jobs, At("home"), "S1", limits);
    ASSERT_EQ(gathered.size(), 2u);
    ASSERT_TRUE(gathered[0].ok) << gathered[0].error;
    EXPECT_EQ(ReadAll(gathered[0].path), kPicture);
    EXPECT_FALSE(gathered[1].ok);
    EXPECT_NE(gathered[1].error.find("did not prove to be cam2"), std::string::npos) << gathered[1].error;
    EXPECT_FALSE(fs::exists(dir_ / "home" / "S1" / "cam2.jpg"));

    // Without the CA the controller takes nothing from an https:// node.
    limits.caFile.clear();
    // A new folder keeps the pictures of the first gather out of this one. The job is the one that
    // succeeded a moment ago.
    gathered = GatherPictures({jobs[0]}, At("home2"), "S1", limits);
    EXPECT_FALSE(gathered[0].ok);
    EXPECT_NE(gathered[0].error.find("name no CA"), std::string::npos) << gathered[0].error;
}

TEST(PictureAtTlsTest, AnHttpsAddressWithTheRigsTrustIsOneToFetchOverTls) {
    PictureAddress address;
    std::string error;
    // The brackets of the IPv6 address are dropped from the host, and the closing slash does no
    // harm.
    ASSERT_TRUE(PictureAt("https://[::1]:8470/", "/shots/S1.jpg", {"ca.pem", "cam1"}, &address, &error)) << error;
    EXPECT_TRUE(address.tls);
    EXPECT_EQ(address.host, "::1");
    EXPECT_EQ(address.port, "8470");
    EXPECT_EQ(address.trust.node, "cam1");
    EXPECT_EQ(address.trust.caFile, "ca.pem");
    // The same address object is filled again, so tls has to be set back to false and not merely
    // left alone.
    ASSERT_TRUE(PictureAt("http://10.0.0.2:8470", "/shots/S1.jpg", {"ca.pem", "cam1"}, &address, &error)) << error;
    EXPECT_FALSE(address.tls);
    // In order: no port, a scheme that only begins like https, another scheme, and https in
    // capitals.
    for (const char* bad : {"https://127.0.0.1", "httpsx://127.0.0.1:1", "ftp://127.0.0.1:21", "HTTPS://x:1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PictureAt(bad, "/shots/S1.jpg", {"ca.pem", "cam1"}, &address, &error));
    }
}

}  // namespace
}  // namespace quenby::rig::controller
