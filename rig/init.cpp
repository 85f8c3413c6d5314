#include "rig/init.h"

#include "common/narrow_path.h"
#include "common/option_walk.h"
#include "rig/broker_config.h"
#include "rig/credentials.h"
#include "rig/credentials_file.h"
#include "rig/init_secrets.h"
#include "rig/init_tls.h"
#include "rig/init_user.h"
#include "rig/protocol.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;

const char kProgram[] = "quenby-rig init";
const char kController[] = "controller";
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

struct InitOptions {
    std::string dir;
    std::vector<std::string> nodes;
    int port = 0;  // 0: the default for the transport
    bool tls = false;
    std::string brokerHost = "127.0.0.1";
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TakeNodes(const std::string& value, std::vector<std::string>* nodes) {
    std::map<std::string, std::string> byFileName;  // lower case: the files of two names may be one
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = value.find(',', start);
        std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ValidNodeName(name))
            return "--nodes: " + common::Quoted(name) + " is not a node's name (1 to 32 of A-Z a-z 0-9 _ -)";
        if (Lower(name) == kController) return "--nodes: " + common::Quoted(name) + " is the controller's own name";
        // A node's NAME.pem and NAME.key sit beside the rig's own.
        if (Lower(name) == "broker" || Lower(name) == "rig-ca")
            return "--nodes: " + common::Quoted(name) + " is the name of the rig's own certificate files";
        auto [it, fresh] = byFileName.emplace(Lower(name), name);
        if (!fresh) {
            if (it->second == name) return "--nodes: " + common::Quoted(name) + " is given twice";
            return "--nodes: " + common::Quoted(it->second) + " and " + common::Quoted(name) +
                   " differ only in case, and their files would be one on Windows";
        }
        nodes->push_back(name);
        if (comma == std::string::npos) return "";
        start = comma + 1;
    }
}

std::string TakePort(const std::string& value, int* port) {
    int parsed = 0;
    bool digits = !value.empty() && value.size() <= 5;
    for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) parsed = parsed * 10 + (c - '0');
    }
    if (!digits || parsed < 1 || parsed > 65535) return "--port needs a port from 1 to 65535, not " + common::Quoted(value);
    *port = parsed;
    return "";
}

std::string TakeHost(std::string value, std::string* host) {
    if (value.size() > 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
    bool plain = !value.empty() && value.size() <= 253;
    for (unsigned char c : value)
        if (c <= 0x20 || c == 0x7f || c == '#' || c == '[' || c == ']' || c == '/' || c == '@') plain = false;
    if (!plain) return "--broker-host needs a host name or an address, not " + common::Quoted(value);
    *host = value;
    return "";
}

common::Walked Walk(const std::vector<std::string>& args, InitOptions* options) {
    bool nodesGiven = false;
    const std::vector<common::Option> table = {
        common::Valued("--nodes",
                       [&](const common::Given& given) {
                           nodesGiven = true;
                           return TakeNodes(given.value, &options->nodes);
                       })
            .Once()
            .Needs("a list of node names (cam01,cam02)"),
        common::Valued("--port", [&](const common::Given& given) { return TakePort(given.value, &options->port); })
            .Once()
            .Needs("a port"),
        common::Flag("--tls",
                     [&](const common::Given&) {
                         options->tls = true;
                         return std::string();
                     }),
        common::Valued("--broker-host",
                       [&](const common::Given& given) { return TakeHost(given.value, &options->brokerHost); })
            .Once()
            .Needs("a host name or an address"),
    };
    bool dirGiven = false;
    common::Walked walked = common::WalkOptions(args, table, [&](const std::string& arg) -> std::string {
        if (dirGiven) return "one folder only: " + common::Quoted(arg) + " is one too many";
        dirGiven = true;
        if (arg.empty()) return "the folder's name is empty";
        if (arg.find_first_of("\r\n") != std::string::npos)
            return "the folder's name holds a line break, which mosquitto.conf cannot say";
        options->dir = arg;
        return "";
    });
    if (walked.what == common::Walked::Run && !dirGiven) {
        walked.what = common::Walked::Bad;
        walked.error = "no folder given: quenby-rig init DIR --nodes NAME[,NAME...]";
    } else if (walked.what == common::Walked::Run && !nodesGiven) {
        walked.what = common::Walked::Bad;
        walked.error = "--nodes is missing: the rig needs at least one node";
    }
    if (options->port == 0) options->port = options->tls ? kTlsPort : kPlainPort;
    return walked;
}

common::Outcome Fail(int status, const std::string& words) {
    return {status, "", std::string(kProgram) + ": " + common::OnOneLine(words) + "\n"};
}

// One file of the rig: written once, and taken away again when a later one
// cannot be written, so that a failed init leaves no half rig behind.
struct RigFile {
    std::string name;
    std::string content;  // empty for a credentials file, which WriteCredentials writes
    Readers readers = Readers::Owner;
    const Credentials* credentials = nullptr;
    std::string about;  // what the file is for, as the summary says it
};

class Rollback {
public:
    ~Rollback() {
        if (done_) return;
        std::error_code ignored;
        for (auto it = written_.rbegin(); it != written_.rend(); ++it) fs::remove(*it, ignored);
        if (!createdDir_.empty()) fs::remove(createdDir_, ignored);
    }
    void Wrote(const std::string& path) { written_.push_back(path); }
    void Created(const std::string& dir) { createdDir_ = dir; }
    void Done() { done_ = true; }

private:
    std::vector<std::string> written_;
    std::string createdDir_;
    bool done_ = false;
};

}  // namespace

std::string InitUsage() {
    return "Usage: quenby-rig init DIR --nodes NAME[,NAME...] [--port P] [--tls] [--broker-host HOST]\n"
           "Writes a new rig into DIR: the broker's configuration and one credentials file for each party.\n"
           "\n"
           "  --nodes NAME[,NAME...]  the rig's nodes: each 1 to 32 of A-Z a-z 0-9 _ - (not \"controller\")\n"
           "  --port P                the broker's port (default 1883, with --tls 8883)\n"
           "  --tls                   the broker and the nodes' picture servers speak TLS only, with\n"
           "                          certificates from the rig's own CA\n"
           "  --broker-host HOST      where the parties reach the broker (default 127.0.0.1); a loopback\n"
           "                          host keeps the broker on loopback, any other listens everywhere\n"
           "  -h, --help              show this text\n"
           "  --version               show the version\n"
           "\n"
           "DIR gets mosquitto.conf, passwords (hashed), acl, controller.credentials and NAME.credentials\n"
           "for each node; with --tls also rig-ca.pem, rig-ca.key, broker.pem, broker.key, and NAME.pem\n"
           "and NAME.key for each node (its picture server's certificate, naming the node). Secrets are\n"
           "written for their owner alone (mode 0600) and never replaced: a folder that holds any of these\n"
           "files is refused. Start the broker with `mosquitto -c DIR/mosquitto.conf`; give each node its\n"
           "NAME.credentials (with --tls also rig-ca.pem, NAME.pem and NAME.key), and the controller\n"
           "controller.credentials (and rig-ca.pem).\n"
           "Exit status: 0 when the rig is written, 64 for a bad command line, 73 when a file is there\n"
           "already or cannot be written (nothing of the rig stays), 70 when no secret could be made.\n";
}

common::Outcome RunInit(const std::vector<std::string>& args) {
    InitOptions options;
    common::Walked walked = Walk(args, &options);
    if (walked.what == common::Walked::Version) return {0, std::string("quenby-rig ") + QUENBY_VERSION + "\n", ""};
    if (walked.what != common::Walked::Run) return common::Answer({kProgram, QUENBY_VERSION, InitUsage()}, walked);

    std::error_code ec;
    fs::path dirPath = fs::absolute(fs::path(options.dir), ec);
    if (ec) return Fail(kCannotCreateStatus, "cannot tell where " + options.dir + " is: " + ec.message());
    dirPath = dirPath.lexically_normal();
    if (!dirPath.has_filename()) dirPath = dirPath.parent_path();
    const std::string dir = common::NarrowPath(dirPath);
    auto at = [&](const std::string& name) { return common::JoinPath(dir, name); };

    // Every party's secrets, made before anything is written.
    Credentials controller;
    controller.brokerHost = options.brokerHost;
    controller.brokerPort = options.port;
    controller.role = Role::Controller;
    controller.name = controller.user = kController;
    std::vector<Credentials> nodes(options.nodes.size());
    bool secrets = NewSecret(&controller.password);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Credentials& node = nodes[i];
        node.brokerHost = options.brokerHost;
        node.brokerPort = options.port;
        node.role = Role::Node;
        node.name = node.user = options.nodes[i];
        secrets = secrets && NewSecret(&node.password) && NewSecret(&node.token);
        controller.nodeTokens[node.name] = node.token;
    }
    if (!secrets) return Fail(kInitFailedStatus, "OpenSSL's random generator gave no secrets");

    std::string passwords = PasswordLine(controller.user, controller.password);
    for (const Credentials& node : nodes) {
        std::string line = PasswordLine(node.user, node.password);
        passwords += line;
        if (line.empty()) passwords.clear();
    }
    if (passwords.empty()) return Fail(kInitFailedStatus, "OpenSSL could not hash the passwords");

    BrokerFiles brokerFiles;
    brokerFiles.dir = dir;
    brokerFiles.passwords = at("passwords");
    brokerFiles.acl = at("acl");
    RigTls tls;
    if (options.tls) {
        std::string error;
        if (!MakeRigTls(options.brokerHost, options.nodes, &tls, &error)) return Fail(kInitFailedStatus, error);
        brokerFiles.caFile = at("rig-ca.pem");
        brokerFiles.certFile = at("broker.pem");
        brokerFiles.keyFile = at("broker.key");
        controller.caFile = "rig-ca.pem";  // beside the credentials, wherever they are copied
        for (Credentials& node : nodes) {
            node.caFile = controller.caFile;
            node.certFile = node.name + ".pem";
            node.keyFile = node.name + ".key";
        }
    }
    BrokerListener listener;
    listener.port = options.port;
    listener.bindAddress = BindAddressFor(options.brokerHost);
    listener.runAs = FilesOwnerName();
    std::string conf = MosquittoConf(brokerFiles, listener);
    if (conf.empty()) return Fail(common::kUsageStatus, "the folder's name cannot be written in mosquitto.conf");

    const std::string where = (listener.bindAddress.empty() ? "every interface" : listener.bindAddress);
    std::vector<RigFile> files = {
        {"mosquitto.conf", conf, Readers::Everyone, nullptr,
         "the broker's configuration: port " + std::to_string(options.port) + " on " + where +
             (options.tls ? ", TLS only" : "")},
        {"passwords", passwords, Readers::Owner, nullptr, "the broker's users, their passwords hashed"},
        {"acl", AclText(options.nodes), Readers::Owner, nullptr, "which topics each user may use"},
    };
    if (options.tls) {
        files.push_back({"rig-ca.pem", tls.caCert, Readers::Everyone, nullptr, "the rig's CA, which every party trusts"});
        files.push_back({"rig-ca.key", tls.caKey, Readers::Owner, nullptr, "the CA's key: keep it on this machine"});
        files.push_back({"broker.pem", tls.serverCert, Readers::Everyone, nullptr,
                         "the broker's certificate for " + options.brokerHost + ", localhost and 127.0.0.1"});
        files.push_back({"broker.key", tls.serverKey, Readers::Owner, nullptr, "the broker's key"});
        for (const Credentials& node : nodes) {
            const IssuedCert& issued = tls.nodes.at(node.name);
            files.push_back({node.certFile, issued.cert, Readers::Everyone, nullptr,
                             "the certificate " + node.name + " serves its pictures with (names " + node.name + ")"});
            files.push_back(
                {node.keyFile, issued.key, Readers::Owner, nullptr, "its key: for " + node.name + " alone"});
        }
    }
    files.push_back({"controller.credentials", "", Readers::Owner, &controller, "for quenby-rig on the controller"});
    for (const Credentials& node : nodes)
        files.push_back({node.name + ".credentials", "", Readers::Owner, &node, "for quenby-node on " + node.name});

    // A rig's secrets are never replaced, nor a broker's saved state mixed
    // with another rig's: any of its files there refuses the whole.
    std::vector<std::string> taken = {"mosquitto.db"};
    for (const RigFile& file : files) taken.push_back(file.name);
    for (const std::string& name : taken) {
        if (fs::exists(fs::symlink_status(at(name), ec)))
            return Fail(kCannotCreateStatus, at(name) + " exists already; init never replaces a rig's files "
                                                        "(give a new folder, or move that rig away)");
    }

    Rollback rollback;
    fs::file_status status = fs::status(dirPath, ec);
    if (fs::exists(status) && !fs::is_directory(status))
        return Fail(kCannotCreateStatus, dir + " is there and is not a folder");
    if (!fs::exists(status)) {
        if (!fs::create_directories(dirPath, ec))
            return Fail(kCannotCreateStatus, "cannot create " + dir + ": " + ec.message());
        // The broker's saved messages land here too: for the owner alone.
        fs::permissions(dirPath, fs::perms::owner_all, ec);
        rollback.Created(dir);
    }
    for (const RigFile& file : files) {
        std::string error;
        std::string path = at(file.name);
        bool written;
        if (file.credentials) {
            written = WriteCredentials(path, *file.credentials, &error);
        } else {
            written = WriteNewFile(path, file.content, file.readers, &error) == WriteStatus::Written;
        }
        if (!written) return Fail(kCannotCreateStatus, error + "; nothing of the rig is left in " + dir);
        rollback.Wrote(path);
    }
    rollback.Done();

    std::size_t width = 0;
    for (const RigFile& file : files) width = std::max(width, file.name.size());
    std::string out = "Wrote a rig of " + std::to_string(nodes.size()) + (nodes.size() == 1 ? " node" : " nodes") +
                      " in " + dir + ":\n";
    for (const RigFile& file : files)
        out += "  " + file.name + std::string(width - file.name.size() + 2, ' ') + file.about + "\n";
    out += "Start the broker:\n  mosquitto -c " + at("mosquitto.conf") + "\n";
    out += std::string("Give each node its NAME.credentials") +
           (options.tls ? ", NAME.pem, NAME.key and rig-ca.pem" : "") +
           ", and quenby-rig controller.credentials" + (options.tls ? " and rig-ca.pem" : "") +
           "; they hold passwords: keep them private (mode 0600).\n";
    return {0, out, ""};
}

}  // namespace quenby::rig
