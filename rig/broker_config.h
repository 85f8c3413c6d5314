// What Mosquitto 2 reads of a rig: its configuration, the password file
// and the ACL that holds the rig's topics (rig/README.md).
#pragma once

#include <string>
#include <vector>

namespace quenby::rig {

struct BrokerFiles {
    std::string dir;  // absolute; persistence goes here too
    std::string passwords;
    std::string acl;
    // TLS when caFile is set.
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

struct BrokerListener {
    int port = 1883;
    std::string bindAddress;  // empty: every interface
    // POSIX: the user who owns the files, so that a broker started as root
    // does not drop to a user that cannot read them. Empty: no such line.
    std::string runAs;
};

// The text of mosquitto.conf: one listener on which every client signs in
// and is held to the ACL, and persistence in the rig's folder, so that a
// restarted broker keeps sessions and QoS 1 messages. Empty when a path
// cannot be written in it (a line break).
std::string MosquittoConf(const BrokerFiles& files, const BrokerListener& listener);

// The ACL: each node writes under quenby/node/NAME/ and reads the
// commands; the controller writes the commands and reads every node's
// status and results; nobody else anything.
std::string AclText(const std::vector<std::string>& nodes);

// Mosquitto 2's PBKDF2-SHA512 hash, as its password file keeps it:
// "$7$ITERATIONS$SALT$HASH" in base64. Empty when OpenSSL fails.
std::string PasswordHash(const std::string& password, const std::string& salt, int iterations);

// "user:HASH\n" with a fresh 12-byte salt; empty when OpenSSL fails.
std::string PasswordLine(const std::string& user, const std::string& password);

// The bind address of a listener for a rig whose parties reach the broker
// at `host`: a loopback name stays on loopback, any other listens on every
// interface (the host may be a name, or an address behind a NAT).
std::string BindAddressFor(const std::string& host);

}  // namespace quenby::rig
