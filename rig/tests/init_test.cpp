/*
 * Runs init in scratch folders and reads back what it leaves: the broker's configuration, password
 * and access files, each party's credentials, and with --tls the certificates and keys. The small
 * makers behind it, for password hashes, secrets and the bind address, are tested on their own
 * first, and the init tests then lean on them, for instance to hash a password again with the salt
 * found in the file. Certificates are judged by OpenSSL itself, with the checks a connecting
 * client would make. The last tests cover refusals, where the exit status, the message and the
 * untouched folder all count.
 */
#include "rig/init.h"

#include "rig/broker_config.h"
#include "rig/credentials.h"
#include "rig/init_secrets.h"
#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDir;

// Undoes standard Base64, with '+' and '/', not the form NewSecret uses. EVP_DecodeBlock turns
// each 4 characters into 3 bytes and counts padding as zero bytes, so one byte is taken off for
// each '=' at the end: "+/8=" decodes to 3 bytes, of which 2 are kept.
std::string Unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0) << text;
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n) - padding);
    return out;
}

// Only text ended by a line break counts as a line: "a\n\nb" gives "a" and "", and the "b" is
// dropped. Counting lines with this therefore also checks that the last one is ended.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : Lines(text))
        if (each == line) return true;
    return false;
}

TEST(RigPasswordHash, IsMosquittosOwn) {
    // A line Debian's mosquitto_passwd 2.0.11 wrote for "alice" with the
    // password "secret": its salt, hashed again, must give its hash.
    const std::string made = "$7$101$emFU/DDJDJ3xVP01$VLG4mDAX7D5tKvNHHHvEx8P9LukEW+8SPMyG43Iv+aTL5YShNweTnFQpdAc0qBOe"
                             "2oPb/f+7JLjfciLMCyF5Xw==";
    // The 101 passed in is written into the line as well, between "$7$" and the salt. Matching a
    // line made by Mosquitto's own tool shows that the broker will accept these hashes, which
    // comparing our code with itself could not.
    EXPECT_EQ(PasswordHash("secret", Unbase64("emFU/DDJDJ3xVP01"), 101), made);
    EXPECT_NE(PasswordHash("Secret", Unbase64("emFU/DDJDJ3xVP01"), 101), made);

    std::string line = PasswordLine("cam01", "pw");
    ASSERT_EQ(line.rfind("cam01:$7$101$", 0), 0u) << line;
    ASSERT_EQ(line.back(), '\n');
    // "cam01:$7$101$" is 13 characters long, 6 for the name and its colon and 7 for the rest, so
    // the salt starts at 13 and runs to the next '$'.
    std::string salt = line.substr(13, line.find('$', 13) - 13);
    EXPECT_EQ(Unbase64(salt).size(), 12u);
    // The salt is random, so there is no fixed line to expect. The test takes the salt from the
    // line and builds the line again from it.
    EXPECT_EQ(line, "cam01:" + PasswordHash("pw", Unbase64(salt), 101) + "\n");
    EXPECT_NE(PasswordLine("cam01", "pw"), line);  // a fresh salt each time
}

TEST(RigSecrets, AreBase64UrlOf32RandomBytesAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string secret;
        ASSERT_TRUE(NewSecret(&secret));
        // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters. Standard
        // Base64 would add one '=' to reach 44; this form leaves it off.
        EXPECT_EQ(secret.size(), 43u);
        EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << secret;
        // insert gives false in `second` when the secret is in the set already, so each new one is
        // compared with all before it.
        EXPECT_TRUE(seen.insert(secret).second);
    }
    // The bytes fb ff split into 62, 63 and 60, which picks the two characters in which the
    // alphabets differ and then '8'. Two bytes also leave a group short, so the missing '=' shows
    // too.
    EXPECT_EQ(Base64Url("\xfb\xff"), "-_8");
    EXPECT_EQ(Base64("\xfb\xff"), "+/8=");
}

TEST(RigBrokerConfig, BindsToLoopbackOnlyForALoopbackHost) {
    EXPECT_EQ(BindAddressFor("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(BindAddressFor("127.0.1.5"), "127.0.1.5");
    EXPECT_EQ(BindAddressFor("::1"), "::1");
    EXPECT_EQ(BindAddressFor("localhost"), "localhost");
    // Begins like a loopback address but is a name that may lead anywhere, so looking at the first
    // four characters is not enough. An empty result stands for no bind address, and the broker
    // then listens on every interface.
    EXPECT_EQ(BindAddressFor("127.example.org"), "");
    EXPECT_EQ(BindAddressFor("192.0.2.7"), "");
    EXPECT_EQ(BindAddressFor("broker.lan"), "");
}

// A scratch folder of its own for each rig, with the rig's folder one level below and not yet
// made. That lets a test tell from whether dir() exists if init wrote anything.
struct Rig {
    ScratchDir scratch;
    std::string dir() const { return (scratch.path() / "rig").string(); }
    std::string at(const std::string& name) const { return (scratch.path() / "rig" / name).string(); }
};

// Puts the folder before the options, so a test that needs no folder at all has to call RunInit
// itself.
common::Outcome Init(const Rig& rig, std::vector<std::string> more) {
    std::vector<std::string> args = {rig.dir()};
    args.insert(args.end(), more.begin(), more.end());
    return RunInit(args);
}

TEST(RigInit, WritesTheBrokersFilesAndEveryPartysCredentialsWithoutShowingASecret) {
    Rig rig;
    common::Outcome outcome = Init(rig, {"--nodes", "cam01,cam-2"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("mosquitto -c " + rig.at("mosquitto.conf") + "\n"), std::string::npos) << outcome.out;

    // Kept by name, so that the controller's list of tokens and the password file can be compared
    // with what each party was given.
    std::map<std::string, Credentials> parties;
    for (const char* name : {"controller", "cam01", "cam-2"}) {
        Credentials read;
        std::string error;
        ASSERT_TRUE(ReadCredentials(rig.at(std::string(name) + ".credentials"), &read, &error)) << error;
        EXPECT_EQ(read.brokerHost, "127.0.0.1");
        EXPECT_EQ(read.brokerPort, 1883);
        EXPECT_EQ(read.caFile, "");
        EXPECT_EQ(read.name, name);
        EXPECT_EQ(read.user, name);
        // 43 is the length of what NewSecret makes; a shorter password would hold less than its 32
        // random bytes.
        EXPECT_GE(read.password.size(), 43u);
        parties[name] = read;
    }
    EXPECT_EQ(parties["controller"].role, Role::Controller);
    EXPECT_EQ(parties["cam01"].role, Role::Node);
    std::map<std::string, std::string> tokens = {{"cam01", parties["cam01"].token},
                                                 {"cam-2", parties["cam-2"].token}};
    // The controller must hold the very token each node was given, and no token for anyone else;
    // comparing whole maps checks both.
    EXPECT_EQ(parties["controller"].nodeTokens, tokens);
    // A set keeps equal values once, so a secret used twice would bring the count below five. The
    // controller's empty token is left out of the count.
    std::set<std::string> secrets;
    for (const auto& [name, party] : parties) {
        secrets.insert(party.password);
        if (!party.token.empty()) secrets.insert(party.token);
    }
    EXPECT_EQ(secrets.size(), 5u);  // three passwords, two tokens, none the same

    std::string passwords = ReadFile(rig.at("passwords"));
    ASSERT_EQ(Lines(passwords).size(), 3u) << passwords;
    for (const auto& [name, party] : parties) {
        std::string line;
        // The colon is part of what is searched for, so a name that merely begins another's cannot
        // pick the wrong line.
        for (const std::string& each : Lines(passwords))
            if (each.rfind(name + ":", 0) == 0) line = each;
        ASSERT_FALSE(line.empty()) << name;
        std::string hash = line.substr(name.size() + 1);
        // "$7$101$" takes up the first 7 characters of the hash, and the salt follows up to the
        // next '$'.
        std::string salt = hash.substr(7, hash.find('$', 7) - 7);
        EXPECT_EQ(hash, PasswordHash(party.password, Unbase64(salt), 101)) << name;
    }
    // What init prints and the broker's three text files must not show a secret in the clear. The
    // credentials files are left out, since holding the secrets is their purpose.
    std::string everything = outcome.out + passwords + ReadFile(rig.at("acl")) + ReadFile(rig.at("mosquitto.conf"));
    for (const std::string& secret : secrets) EXPECT_EQ(everything.find(secret), std::string::npos);

    std::string conf = ReadFile(rig.at("mosquitto.conf"));
    EXPECT_TRUE(HasLine(conf, "per_listener_settings true")) << conf;
    EXPECT_TRUE(HasLine(conf, "listener 1883 127.0.0.1")) << conf;
    EXPECT_TRUE(HasLine(conf, "allow_anonymous false")) << conf;
    EXPECT_TRUE(HasLine(conf, "password_file " + rig.at("passwords"))) << conf;
    EXPECT_TRUE(HasLine(conf, "acl_file " + rig.at("acl"))) << conf;
    EXPECT_TRUE(HasLine(conf, "persistence true")) << conf;
    // Joining an empty name to the folder gives its path with a separator at the end. Mosquitto
    // puts its database name straight after this setting, so without the separator the file would
    // land beside the folder under a joined name.
    EXPECT_TRUE(HasLine(conf, "persistence_location " + rig.at(""))) << conf;
    EXPECT_EQ(conf.find("cafile"), std::string::npos);

    std::string acl = ReadFile(rig.at("acl"));
    // A node may write only below its own name and read only the commands, while the controller
    // may write commands and read the nodes' answers. The nodes stand in the order given to
    // --nodes; sorted, cam-2 would come before cam01.
    const std::string expected[] = {"user controller", "topic write quenby/command", "topic read quenby/node/+/status",
                                    "topic read quenby/node/+/result", "", "user cam01",
                                    "topic write quenby/node/cam01/#", "topic read quenby/command", "",
                                    "user cam-2", "topic write quenby/node/cam-2/#", "topic read quenby/command"};
    // Comments and the blank lines before the first rule are dropped, so the heading can change
    // freely. Blank lines between the users are kept and compared, and so is one at the end.
    std::vector<std::string> rules;
    for (const std::string& line : Lines(acl))
        if (line.empty() || line[0] != '#') rules.push_back(line);
    while (!rules.empty() && rules.front().empty()) rules.erase(rules.begin());
    EXPECT_EQ(rules, std::vector<std::string>(std::begin(expected), std::end(expected))) << acl;
}

TEST(RigInit, TakesThePortAndTheBrokersHostIntoTheConfigurationAndEveryCredentials) {
    Rig rig;
    // --nodes is given here with '=' and the others with a separate word, so both ways of writing
    // an option are covered.
    common::Outcome outcome = Init(rig, {"--nodes=cam01", "--port", "18830", "--broker-host", "192.0.2.7"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string conf = ReadFile(rig.at("mosquitto.conf"));
    EXPECT_TRUE(HasLine(conf, "listener 18830")) << conf;  // a host not on loopback: every interface
    for (const char* name : {"controller", "cam01"}) {
        Credentials read;
        std::string error;
        ASSERT_TRUE(ReadCredentials(rig.at(std::string(name) + ".credentials"), &read, &error)) << error;
        EXPECT_EQ(read.brokerHost, "192.0.2.7");
        EXPECT_EQ(read.brokerPort, 18830);
    }
}


// Gives an owner that frees the certificate, or an empty one if the text cannot be parsed, which
// callers test before they use it.
std::unique_ptr<X509, void (*)(X509*)> ReadCert(const std::string& path) {
    std::string pem = ReadFile(path);
    // The BIO reads the string's own memory and does not copy it, so `pem` must stay alive and
    // unchanged until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return {cert, X509_free};
}

std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> ReadKey(const std::string& path) {
    std::string pem = ReadFile(path);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // With neither a callback nor a passphrase given, OpenSSL would ask for one at the terminal if
    // the key were encrypted. The test counts on keys written without one, as a broker started
    // unattended needs.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return {key, EVP_PKEY_free};
}

TEST(RigInit, WithTlsMakesACaAndABrokersCertificateItSignsForTheHost) {
    Rig rig;
    common::Outcome outcome = Init(rig, {"--nodes", "cam01", "--tls", "--broker-host", "broker.lan"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto ca = ReadCert(rig.at("rig-ca.pem"));
    auto server = ReadCert(rig.at("broker.pem"));
    auto caKey = ReadKey(rig.at("rig-ca.key"));
    auto serverKey = ReadKey(rig.at("broker.key"));
    ASSERT_TRUE(ca && server && caKey && serverKey);
    EXPECT_EQ(X509_check_private_key(ca.get(), caKey.get()), 1);
    EXPECT_EQ(X509_check_private_key(server.get(), serverKey.get()), 1);
    // X509_check_ca gives other values above 0 for weaker signs of a CA, such as an old
    // self-signed certificate, so the test asks for exactly 1. The broker's must give 0, or it
    // could sign for others.
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
    // Verifying with the CA's key and failing with its own shows that the broker's certificate is
    // signed by the CA and not by itself.
    EXPECT_EQ(X509_verify(server.get(), X509_get0_pubkey(ca.get())), 1);
    EXPECT_NE(X509_verify(server.get(), X509_get0_pubkey(server.get())), 1);
    EXPECT_EQ(X509_check_host(server.get(), "broker.lan", 0, 0, nullptr), 1);
    // These two names are there although the host is broker.lan, so a client on the broker's own
    // machine can reach it by loopback and still pass the check.
    EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(server.get(), "other.lan", 0, 0, nullptr), 1);

    std::string conf = ReadFile(rig.at("mosquitto.conf"));
    // No --port was given: with --tls the port becomes 8883 in place of 1883. The host is not on
    // loopback, so no address follows it.
    EXPECT_TRUE(HasLine(conf, "listener 8883")) << conf;
    EXPECT_TRUE(HasLine(conf, "cafile " + rig.at("rig-ca.pem"))) << conf;
    EXPECT_TRUE(HasLine(conf, "certfile " + rig.at("broker.pem"))) << conf;
    EXPECT_TRUE(HasLine(conf, "keyfile " + rig.at("broker.key"))) << conf;
    for (const char* name : {"controller", "cam01"}) {
        Credentials read;
        std::string error;
        ASSERT_TRUE(ReadCredentials(rig.at(std::string(name) + ".credentials"), &read, &error)) << error;
        EXPECT_EQ(fs::path(read.caFile), fs::path(rig.at("rig-ca.pem")));
        EXPECT_EQ(read.brokerPort, 8883);
    }
    // An address is named as an address.
    Rig byAddress;
    ASSERT_EQ(Init(byAddress, {"--nodes", "cam01", "--tls", "--broker-host", "192.0.2.7"}).status, 0);
    // A client that connects by number looks among the certificate's addresses and not its DNS
    // names, so the number written as a DNS name would not pass this check.
    EXPECT_EQ(X509_check_ip_asc(ReadCert(byAddress.at("broker.pem")).get(), "192.0.2.7", 0), 1);
}

// Whether `cert` chains to `ca` alone for a TLS server named `name`, as a
// client checking the node would find; OpenSSL's words when not.
std::string VerifyFor(X509* ca, X509* cert, const std::string& name) {
    // The store holds `ca` and nothing else, as the system's own roots are not loaded, so a chain
    // can end only there. Adding takes a reference of its own, and the caller still owns `ca`. The
    // context is declared after the store it uses and is therefore freed before it.
    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!store || !context || X509_STORE_add_cert(store.get(), ca) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), cert, nullptr) != 1)
        return "no store";
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // With the purpose set, a certificate whose usage extensions do not allow a TLS server fails
    // even if its signature is good.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // The name becomes part of the verification, so X509_verify_cert fails on a wrong name as it
    // does on a wrong signer, and one call settles both.
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (X509_verify_cert(context.get()) == 1) return "";
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

// The subject alternative names as "DNS:x" / "IP:y".
std::vector<std::string> AltNames(X509* cert) {
    std::vector<std::string> names;
    // OpenSSL allocates this list for the caller, who must free it. It is null when the
    // certificate has no such extension; the loop then does nothing, GENERAL_NAMES_free accepts
    // it, and the result is empty.
    auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            // The length is passed because an ASN.1 string is counted and need not end at a zero
            // byte.
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(dns->data), dns->length));
        } else {
            // Entries of another kind keep their place in the result, so a certificate that names
            // more than its DNS name does not compare equal.
            names.push_back("other");
        }
    }
    GENERAL_NAMES_free(list);
    return names;
}

TEST(RigInit, WithTlsGivesEachNodeAPictureCertificateTheCaSignedForItsNameAlone) {
    Rig rig;
    const std::vector<std::string> names = {"cam01", "cam_2", "Side-3"};
    common::Outcome outcome = Init(rig, {"--nodes", "cam01,cam_2,Side-3", "--tls"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto ca = ReadCert(rig.at("rig-ca.pem"));
    ASSERT_TRUE(ca);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(outcome.out.find(name + ".pem"), std::string::npos) << outcome.out;
        auto cert = ReadCert(rig.at(name + ".pem"));
        auto key = ReadKey(rig.at(name + ".key"));
        ASSERT_TRUE(cert && key);
        EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
        EXPECT_EQ(X509_check_ca(cert.get()), 0);
        // The whole list is compared, so an extra name fails. Unlike the broker's certificate, a
        // node's does not name localhost: it vouches for this node and nothing else.
        EXPECT_EQ(AltNames(cert.get()), std::vector<std::string>{"DNS:" + name});
        EXPECT_EQ(VerifyFor(ca.get(), cert.get(), name), "");
        // Chain and signer are good here and only the name is wrong, so a failure shows that one
        // node's certificate cannot stand for another host.
        for (const std::string& other : {std::string("cam02"), std::string("localhost"), std::string("broker")})
            EXPECT_NE(VerifyFor(ca.get(), cert.get(), other), "") << other;

        // The node's credentials name them beside the file.
        Credentials read;
        std::string error;
        ASSERT_TRUE(ReadCredentials(rig.at(name + ".credentials"), &read, &error)) << error;
        EXPECT_EQ(fs::path(read.certFile), fs::path(rig.at(name + ".pem")));
        EXPECT_EQ(fs::path(read.keyFile), fs::path(rig.at(name + ".key")));
        // The file holds the bare name, while the paths read above were absolute: the reader adds
        // the folder, and the files can move together.
        EXPECT_NE(ReadFile(rig.at(name + ".credentials")).find("cert = " + name + ".pem\n"), std::string::npos);
    }
    // Each node's key is its own; none is the broker's.
    auto first = ReadCert(rig.at("cam01.pem"));
    EXPECT_NE(X509_check_private_key(first.get(), ReadKey(rig.at("cam_2.key")).get()), 1);
    EXPECT_NE(X509_check_private_key(first.get(), ReadKey(rig.at("broker.key")).get()), 1);
    // A certificate of another rig's CA is not this rig's.
    Rig other;
    ASSERT_EQ(Init(other, {"--nodes", "cam01", "--tls"}).status, 0);
    // The name cam01 is right this time and the signer is wrong, the opposite of the check in the
    // loop.
    EXPECT_NE(VerifyFor(ca.get(), ReadCert(other.at("cam01.pem")).get(), "cam01"), "");

    Credentials controller;
    std::string error;
    ASSERT_TRUE(ReadCredentials(rig.at("controller.credentials"), &controller, &error)) << error;
    EXPECT_EQ(controller.certFile, "");
    // Without --tls a node has no certificate to serve with.
    Rig plain;
    ASSERT_EQ(Init(plain, {"--nodes", "cam01"}).status, 0);
    EXPECT_FALSE(fs::exists(plain.at("cam01.pem")));
    Credentials node;
    ASSERT_TRUE(ReadCredentials(plain.at("cam01.credentials"), &node, &error)) << error;
    EXPECT_EQ(node.certFile, "");
    EXPECT_EQ(node.keyFile, "");
}

TEST(RigInit, RefusesABadLineWritingNothing) {
    struct Case {
        std::vector<std::string> args;  // after DIR
        const char* says;
    };
    // Names become file names, which explains several cases. On a file system that ignores case,
    // Cam01.pem and cam01.pem would be one file; a node called broker would claim the broker.pem
    // and broker.key that init makes for the broker. Rig-CA is refused even without --tls. The
    // list is split at each comma, so one at the end leaves an empty name, which is refused and
    // not skipped.
    const std::vector<Case> cases = {
        {{}, "--nodes is missing"},
        {{"--nodes", "cam/1"}, "'cam/1' is not a node's name"},
        {{"--nodes", "cam01,,cam02"}, "'' is not a node's name"},
        {{"--nodes", "cam01,"}, "'' is not a node's name"},
        {{"--nodes", std::string(33, 'a')}, "is not a node's name"},
        {{"--nodes", "cam01,cam02,cam01"}, "'cam01' is given twice"},
        {{"--nodes", "Cam01,cam01"}, "differ only in case"},
        {{"--nodes", "cam01,controller"}, "'controller' is the controller's own name"},
        {{"--nodes", "Controller"}, "is the controller's own name"},
        {{"--nodes", "cam01,broker", "--tls"}, "'broker' is the name of the rig's own certificate files"},
        {{"--nodes", "Rig-CA"}, "'Rig-CA' is the name of the rig's own certificate files"},
        {{"--nodes", "cam01", "--port", "0"}, "--port needs a port from 1 to 65535"},
        {{"--nodes", "cam01", "--port", "65536"}, "--port needs a port"},
        {{"--nodes", "cam01", "--port", "18x"}, "--port needs a port"},
        {{"--nodes", "cam01", "--broker-host", "a b"}, "--broker-host needs a host"},
        {{"--nodes", "cam01", "--broker-host", ""}, "--broker-host needs a host"},
        {{"--nodes", "cam01", "elsewhere"}, "one folder only"},
        {{"--nodes", "cam01", "--colour"}, "--colour"},
    };
    for (const Case& c : cases) {
        Rig rig;
        SCOPED_TRACE(c.says);
        common::Outcome outcome = Init(rig, c.args);
        // 64 is the status for a command line at fault; 73, in the next test, is for something in
        // the way on disk.
        EXPECT_EQ(outcome.status, 64);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("quenby-rig init --help"), std::string::npos) << outcome.err;
        // Not even the empty folder may be made, so the whole line has to be judged before
        // anything is created.
        EXPECT_FALSE(fs::exists(rig.dir()));
    }
    // Called directly because the helper would put a folder in front.
    common::Outcome none = RunInit({"--nodes", "cam01"});
    EXPECT_EQ(none.status, 64);
    EXPECT_NE(none.err.find("no folder given"), std::string::npos) << none.err;
    // Help is given even though the name is bad and the folder missing, so asking for it has to
    // win over both complaints.
    common::Outcome help = RunInit({"--nodes", "bad/name", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, InitUsage());
}

TEST(RigInit, NeverWritesOverARigsFilesAndSaysWhichIsThere) {
    // Each name alone must stop init, whether it is the broker's, the controller's or a later
    // node's. mosquitto.db is the odd one: the broker makes it while running, and init refuses it
    // because it would bring an old broker's stored state into the new rig.
    for (const char* there : {"passwords", "cam02.credentials", "controller.credentials", "mosquitto.db",
                              "broker.key", "mosquitto.conf", "cam02.pem", "cam01.key"}) {
        SCOPED_TRACE(there);
        Rig rig;
        fs::create_directory(rig.dir());
        testing::WriteFile(rig.at(there), "an old rig's\n");
        testing::WriteFile(rig.at("notes.txt"), "mine\n");
        // --tls is needed for the certificate and key names in the list to be among the files init
        // would write.
        common::Outcome outcome = Init(rig, {"--nodes", "cam01,cam02", "--tls"});
        EXPECT_EQ(outcome.status, 73);
        EXPECT_NE(outcome.err.find(rig.at(there) + " exists already"), std::string::npos) << outcome.err;
        EXPECT_EQ(ReadFile(rig.at(there)), "an old rig's\n");
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(rig.dir())) left.insert(entry.path().filename().string());
        // Compared as a whole set, so a refusal may not leave behind files written before the
        // clash was noticed, nor remove the note that was there.
        EXPECT_EQ(left, (std::set<std::string>{there, "notes.txt"}));
    }
    // A folder with other files in it takes a rig beside them; a second
    // init over the same folder is refused.
    Rig rig;
    fs::create_directory(rig.dir());
    testing::WriteFile(rig.at("notes.txt"), "mine\n");
    ASSERT_EQ(Init(rig, {"--nodes", "cam01"}).status, 0);
    // Passwords and tokens are random, so a file written again could not have the same text, and
    // equal text proves that it was left alone.
    std::string before = ReadFile(rig.at("cam01.credentials"));
    common::Outcome again = Init(rig, {"--nodes", "cam01"});
    EXPECT_EQ(again.status, 73);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(rig.at("cam01.credentials")), before);

    Rig onAFile;
    // Here the rig's folder name is taken by a plain file. The command line itself is fine, so the
    // status is 73 and not 64.
    testing::WriteFile(onAFile.dir(), "a file\n");
    common::Outcome file = Init(onAFile, {"--nodes", "cam01"});
    EXPECT_EQ(file.status, 73);
    EXPECT_NE(file.err.find("is not a folder"), std::string::npos) << file.err;
}

}  // namespace
}  // namespace quenby::rig
