#include "rig/broker_config.h"

#include "common/narrow_path.h"
#include "rig/init_secrets.h"
#include "rig/protocol.h"

#include <openssl/evp.h>

namespace quenby::rig {
namespace {

// Mosquitto's own: mosquitto_passwd makes 12 bytes of salt and 101
// iterations. The rig's passwords are random, 256 bits: more iterations
// would slow every sign-in and guard nothing.
constexpr std::size_t kSaltBytes = 12;
constexpr int kIterations = 101;
constexpr int kHashBytes = 64;

}  // namespace

std::string MosquittoConf(const BrokerFiles& files, const BrokerListener& listener) {
    for (const std::string* path : {&files.dir, &files.passwords, &files.acl, &files.caFile, &files.certFile,
                                    &files.keyFile})
        if (path->find_first_of("\r\n") != std::string::npos) return "";
    // Mosquitto puts its file name right after the location.
    std::string dir = common::JoinPath(files.dir, "");
    std::string text =
        "# The rig's broker, written by quenby-rig init; start it with\n"
        "#   mosquitto -c " + common::JoinPath(files.dir, "mosquitto.conf") + "\n"
        "# Every client signs in with its password and is held to the ACL.\n"
        "per_listener_settings true\n";
    if (!listener.runAs.empty()) {
        text += "# Started as root, Mosquitto becomes this user, who can read the rig's secrets.\n"
                "user " + listener.runAs + "\n";
    }
    text += "\n# Sessions and QoS 1 messages outlive a restart of the broker.\n"
            "persistence true\n"
            "persistence_location " + dir + "\n"
            "autosave_interval 60\n"
            "\n# Nothing the rig says comes near this: a larger message is refused\n"
            "# before it takes the broker's memory, and every subscriber's.\n"
            "max_packet_size 131072\n"
            "\nlistener " + std::to_string(listener.port);
    if (!listener.bindAddress.empty()) text += " " + listener.bindAddress;
    text += "\nallow_anonymous false\n"
            "password_file " + files.passwords + "\n"
            "acl_file " + files.acl + "\n";
    if (!files.caFile.empty()) {
        text += "cafile " + files.caFile + "\n"
                "certfile " + files.certFile + "\n"
                "keyfile " + files.keyFile + "\n"
                "tls_version tlsv1.2\n";
    }
    return text;
}

std::string AclText(const std::vector<std::string>& nodes) {
    std::string text =
        "# Who may use which topics (written by quenby-rig init); what is not\n"
        "# granted here is refused.\n"
        "\nuser controller\n"
        "topic write " + std::string(kCommandTopic) + "\n"
        "topic read " + kStatusFilter + "\n"
        "topic read " + kResultFilter + "\n";
    for (const std::string& node : nodes) {
        text += "\nuser " + node + "\n"
                "topic write quenby/node/" + node + "/#\n"
                "topic read " + kCommandTopic + "\n";
    }
    return text;
}

std::string PasswordHash(const std::string& password, const std::string& salt, int iterations) {
    unsigned char hash[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha512(), kHashBytes, hash) != 1)
        return "";
    return "$7$" + std::to_string(iterations) + "$" + Base64(salt) + "$" +
           Base64(std::string(reinterpret_cast<const char*>(hash), kHashBytes));
}

std::string PasswordLine(const std::string& user, const std::string& password) {
    std::string salt;
    if (!RandomBytes(kSaltBytes, &salt)) return "";
    std::string hash = PasswordHash(password, salt, kIterations);
    return hash.empty() ? "" : user + ":" + hash + "\n";
}

std::string BindAddressFor(const std::string& host) {
    if (host == "localhost" || host == "::1") return host;
    if (host.rfind("127.", 0) != 0) return "";
    for (char c : host)
        if (c != '.' && (c < '0' || c > '9')) return "";
    return host;
}

}  // namespace quenby::rig
