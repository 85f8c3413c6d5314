/*
 * Checks the credentials file from both sides: the text WriteCredentials puts down, the fields
 * ReadCredentials makes of it, and what each refuses. The round trips build a Credentials in
 * memory, write it into a scratch folder and compare what is read back; the reader's own tests
 * start from text laid down through Written. Refusals are judged by the words in the error as well
 * as by the result, so rewording a message means changing its test. The writer is held to the
 * reader's rules: a value that would not read back must leave no file at all.
 */
#include "rig/credentials.h"

#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDir;

// NodeLines spells this password out as a literal of its own, and the refusal test searches errors
// for its first part, "s3cr3t". Changing this constant alone leaves those two as they are.
const char kSecret[] = "s3cr3t-Pa55word_xyz";

// A node the writer accepts as it stands, which the spoiling tests rely on: each changes one thing
// and expects that to be the cause. The ca is relative, to show the reader resolving it, and
// certFile and keyFile stay empty because the format takes both or neither.
Credentials SomeNode() {
    Credentials c;
    c.brokerHost = "rig.example";
    c.brokerPort = 8883;
    c.caFile = "rig-ca.pem";
    c.role = Role::Node;
    c.name = "cam01";
    c.user = "cam01";
    c.password = kSecret;
    c.token = "tok-cam01";
    return c;
}

// The host is held without brackets, which exist only in the file. A controller carries no token
// of its own but one for each node, and one name here has an underscore to show that such a name
// survives inside a key.
Credentials SomeController() {
    Credentials c;
    c.brokerHost = "2001:db8::7";
    c.brokerPort = 1883;
    c.role = Role::Controller;
    c.name = "controller";
    c.user = "controller";
    c.password = kSecret;
    c.nodeTokens = {{"cam01", "tok-1"}, {"cam_2", "tok-2"}};
    return c;
}

// The file as a person might write it, for the reader alone.
std::string Written(const ScratchDir& dir, const std::string& text, const char* name = "party.credentials") {
    std::string path = (dir.path() / name).string();
    // The refusal loop writes to the same name again and again in one folder. Removing the file
    // first gives each case a fresh one, with neither text nor mode left from the last.
    fs::remove(path);
    testing::WriteFile(path, text);
    // fs::permissions replaces the mode unless told otherwise, so on POSIX the file ends as 0600
    // whatever the umask was.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

TEST(RigCredentials, ANodesRoundTripWithItsCaMadeAbsoluteFromTheFilesFolder) {
    ScratchDir dir;
    std::string path = (dir.path() / "cam01.credentials").string();
    std::string error;
    ASSERT_TRUE(WriteCredentials(path, SomeNode(), &error)) << error;
    Credentials read;
    ASSERT_TRUE(ReadCredentials(path, &read, &error)) << error;
    EXPECT_EQ(read.brokerHost, "rig.example");
    EXPECT_EQ(read.brokerPort, 8883);
    // Read from the scratch folder, "rig-ca.pem" becomes that folder's path with the name added.
    // The folder of the credentials file counts here, not the working directory.
    EXPECT_EQ(fs::path(read.caFile), dir.path() / "rig-ca.pem");
    EXPECT_TRUE(fs::path(read.caFile).is_absolute());
    EXPECT_EQ(read.role, Role::Node);
    EXPECT_EQ(read.name, "cam01");
    EXPECT_EQ(read.user, "cam01");
    EXPECT_EQ(read.password, kSecret);
    EXPECT_EQ(read.token, "tok-cam01");
    EXPECT_TRUE(read.nodeTokens.empty());
    // The ca stays relative in the file, so that a node's file and the CA
    // can be copied to the node's machine together.
    EXPECT_NE(ReadFile(path).find("ca = rig-ca.pem\n"), std::string::npos);
}

TEST(RigCredentials, ANodesPictureCertificateAndKeyRoundTripRelativeInTheFileAbsoluteWhenRead) {
    ScratchDir dir;
    std::string path = (dir.path() / "cam01.credentials").string();
    Credentials node = SomeNode();
    node.certFile = "cam01.pem";
    node.keyFile = "keys/cam01.key";
    std::string error;
    ASSERT_TRUE(WriteCredentials(path, node, &error)) << error;
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("cert = cam01.pem\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key = keys/cam01.key\n"), std::string::npos) << text;
    Credentials read;
    ASSERT_TRUE(ReadCredentials(path, &read, &error)) << error;
    EXPECT_EQ(fs::path(read.certFile), dir.path() / "cam01.pem");
    // The key lies one folder further down, which shows that a relative path of several parts is
    // resolved too. Both sides are compared as paths, so the spelling of separators does not
    // decide the result.
    EXPECT_EQ(fs::path(read.keyFile), (dir.path() / "keys" / "cam01.key").lexically_normal());
    EXPECT_TRUE(fs::path(read.certFile).is_absolute());
    EXPECT_TRUE(fs::path(read.keyFile).is_absolute());

    // Without them a node serves in the clear, and says none.
    std::string plain = (dir.path() / "plain.credentials").string();
    ASSERT_TRUE(WriteCredentials(plain, SomeNode(), &error)) << error;
    // This looks for the bare word, not for a "cert = " line, so no value or comment written for
    // SomeNode may contain it either.
    EXPECT_EQ(ReadFile(plain).find("cert"), std::string::npos);
    // The struct still holds the first node's certFile and keyFile at this point. Finding them
    // empty below shows that a read replaces old values and does not just fill in the keys it
    // meets.
    ASSERT_TRUE(ReadCredentials(plain, &read, &error)) << error;
    EXPECT_EQ(read.certFile, "");
    EXPECT_EQ(read.keyFile, "");
}

TEST(RigCredentials, AControllersRoundTripWithAnIpv6BrokerAndEveryNodesToken) {
    ScratchDir dir;
    std::string path = (dir.path() / "controller.credentials").string();
    std::string error;
    ASSERT_TRUE(WriteCredentials(path, SomeController(), &error)) << error;
    // An IPv6 address has colons of its own, so the brackets mark where the host ends and the port
    // begins. The reader takes them off again.
    EXPECT_NE(ReadFile(path).find("broker = [2001:db8::7]:1883\n"), std::string::npos);
    Credentials read;
    ASSERT_TRUE(ReadCredentials(path, &read, &error)) << error;
    EXPECT_EQ(read.brokerHost, "2001:db8::7");
    EXPECT_EQ(read.brokerPort, 1883);
    EXPECT_EQ(read.caFile, "");
    EXPECT_EQ(read.role, Role::Controller);
    EXPECT_EQ(read.name, "controller");
    EXPECT_EQ(read.password, kSecret);
    EXPECT_EQ(read.token, "");
    EXPECT_EQ(read.nodeTokens, SomeController().nodeTokens);
}

TEST(RigCredentials, ReadsCommentsBlanksWindowsLineEndsAndAnAbsoluteCaAsWritten) {
    ScratchDir dir;
    // The '#' follows a letter, so it belongs to the name; the one behind the broker's port
    // follows blanks and starts a comment. The folder "elsewhere" is never made, so reading must
    // not depend on the ca being there.
    std::string ca = (dir.path() / "elsewhere" / "ca#2.pem").string();
    std::string path = Written(dir,
                               "# a rig\r\n\r\n  broker =  127.0.0.1:1883   # the broker\r\n"
                               "ca = " + ca + "\r\nrole=node\r\nname = cam-7\r\nuser = u7\r\n"
                               "password = " + std::string(kSecret) + "\r\ntoken = t7\r\n");
    Credentials read;
    std::string error;
    ASSERT_TRUE(ReadCredentials(path, &read, &error)) << error;
    EXPECT_EQ(read.brokerHost, "127.0.0.1");
    EXPECT_EQ(read.caFile, fs::path(ca).lexically_normal().string());  // a '#' inside a name is the name's
    EXPECT_EQ(read.name, "cam-7");
    EXPECT_EQ(read.user, "u7");
    EXPECT_EQ(read.password, kSecret);
    EXPECT_EQ(read.token, "t7");
}

// One faulty file and the words its error must hold; `what` only labels the case in a failure's
// trace.
struct Refusal {
    const char* what;
    std::string text;
    const char* says;  // in the error, after the file's name
};

std::string NodeLines(const std::string& except, const std::string& with = "") {
    std::string text;
    for (const char* line : {"broker = 127.0.0.1:1883", "role = node", "name = cam01", "user = cam01",
                             "password = s3cr3t-Pa55word_xyz", "token = tok"}) {
        // The key is what stands before the first blank, so "role = node" gives "role". Each line
        // in the list therefore needs a blank before its '='.
        std::string key = std::string(line).substr(0, std::string(line).find(' '));
        if (key != except) text += std::string(line) + "\n";
    }
    return text + with;
}

TEST(RigCredentials, RefusesWhatIsNotWholeNamingTheLineAndNeverTheSecret) {
    const std::vector<Refusal> refusals = {
        {"unknown key", NodeLines("", "colour = blue\n"), "line 7: unknown key 'colour'"},
        {"misspelt secret", NodeLines("password", "pasword = s3cr3t-Pa55word_xyz\n"), "unknown key 'pasword'"},
        {"missing password", NodeLines("password"), "no password = ... line"},
        {"missing broker", NodeLines("broker"), "no broker = ... line"},
        {"node without token", NodeLines("token"), "no token = ... line"},
        {"twice", NodeLines("", "user = other\n"), "line 7: 'user' is given twice"},
        {"no equals", NodeLines("", "just words\n"), "line 7: not a \"key = value\" line"},
        {"empty value", NodeLines("", "ca =\n"), "line 7: 'ca' has no value"},
        {"port 0", NodeLines("broker", "broker = 127.0.0.1:0\n"), "is not HOST:PORT"},
        {"port too large", NodeLines("broker", "broker = 127.0.0.1:65536\n"), "is not HOST:PORT"},
        {"port not a number", NodeLines("broker", "broker = 127.0.0.1:18x3\n"), "is not HOST:PORT"},
        {"no port", NodeLines("broker", "broker = 127.0.0.1\n"), "is not HOST:PORT"},
        {"bare v6", NodeLines("broker", "broker = ::1:1883\n"), "is not HOST:PORT"},
        {"bad role", NodeLines("role", "role = camera\n"), "role is neither node nor controller"},
        {"bad node name", NodeLines("name", "name = cam/01\n"), "name is not a node's name"},
        {"node named controller", NodeLines("name", "name = controller\n"), "name is not a node's name"},
        {"node listing tokens", NodeLines("", "node.cam02.token = x\n"), "is for the controller"},
        {"blank in a secret", NodeLines("password", "password = two words\n"), "password is empty or holds a blank"},
        {"cert without key", NodeLines("", "cert = cam01.pem\n"), "cert is given without key"},
        {"key without cert", NodeLines("", "key = cam01.key\n"), "key is given without cert"},
        {"empty cert", NodeLines("", "cert =\nkey = cam01.key\n"), "line 7: 'cert' has no value"},
    };
    ScratchDir dir;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        std::string path = Written(dir, refusal.text);
        Credentials read;
        std::string error;
        EXPECT_FALSE(ReadCredentials(path, &read, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(refusal.says), std::string::npos) << error;
        // Checked for each case and not just those about the password, since nearly all of these
        // texts contain it. Looking for its first part also catches a message that quotes a
        // shortened line.
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    }
}

TEST(RigCredentials, AControllerTakesNoNodesTokenAndOnlyItsOwnName) {
    // The name is left out because the first case needs a wrong one; the others add the right
    // name, so that one fault remains.
    const std::string base = "broker = 127.0.0.1:1883\nrole = controller\nuser = controller\npassword = pw\n";
    ScratchDir dir;
    struct Case {
        std::string text;
        const char* says;
    };
    // A key alone is refused because of the role and not as a key without its cert, so the role is
    // judged before the pair. A node's name that breaks the rules, as in node.a/b.token, makes the
    // whole key unknown.
    for (const Case& c : std::vector<Case>{{base + "name = cam01\n", "controller's name is not"},
                                           {base + "name = controller\ntoken = t\n", "token is for a node"},
                                           {base + "name = controller\nnode.a/b.token = t\n", "unknown key"},
                                           {base + "name = controller\ncert = c.pem\nkey = c.key\n",
                                            "the controller serves nothing"},
                                           {base + "name = controller\nkey = c.key\n",
                                            "the controller serves nothing"}}) {
        SCOPED_TRACE(c.text);
        Credentials read;
        std::string error;
        EXPECT_FALSE(ReadCredentials(Written(dir, c.text), &read, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RigCredentials, WritesNothingOverAFileAndNothingThatWouldNotReadBack) {
    ScratchDir dir;
    std::string path = (dir.path() / "cam01.credentials").string();
    testing::WriteFile(path, "old secrets\n");
    std::string error;
    EXPECT_FALSE(WriteCredentials(path, SomeNode(), &error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(path), "old secrets\n");

    struct Case {
        const char* what;
        void (*spoil)(Credentials*);
    };
    // The values here would change meaning on the way back: a line break in the password would add
    // a second role line, and "my #1 ca.pem" would be cut to "my", as its '#' follows a blank.
    // Where the cert or key is the odd value its partner is set too, so that the pair being
    // incomplete is not the cause.
    const std::vector<Case> cases = {
        {"newline in a password", [](Credentials* c) { c->password = "a\nrole = controller"; }},
        {"blank in a token", [](Credentials* c) { c->token = "a b"; }},
        {"no token", [](Credentials* c) { c->token.clear(); }},
        {"bad port", [](Credentials* c) { c->brokerPort = 0; }},
        {"bad name", [](Credentials* c) { c->name = "../cam"; }},
        {"ca starting a comment", [](Credentials* c) { c->caFile = "my #1 ca.pem"; }},
        {"cert starting a comment", [](Credentials* c) { c->certFile = "my #1.pem", c->keyFile = "k.key"; }},
        {"key with a line break", [](Credentials* c) { c->certFile = "c.pem", c->keyFile = "k\nrole = x"; }},
        {"cert alone", [](Credentials* c) { c->certFile = "c.pem"; }},
        {"a controller's cert", [](Credentials* c) {
             *c = SomeController();
             // Cert and key are both set on an otherwise valid controller, so the role is the one
             // thing left to refuse.
             c->certFile = "c.pem";
             c->keyFile = "c.key";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Credentials spoilt = SomeNode();
        c.spoil(&spoilt);
        std::string fresh = (dir.path() / "fresh.credentials").string();
        EXPECT_FALSE(WriteCredentials(fresh, spoilt, &error));
        // Each case uses this same path, so a file left by one would make the next be refused for
        // existing already and hide its own cause.
        EXPECT_FALSE(fs::exists(fresh));
    }
}

}  // namespace
}  // namespace quenby::rig
