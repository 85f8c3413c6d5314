// A party's credentials file, as `quenby-rig init` writes it: one
// `key = value` a line, `#` for a comment, mode 0600. The same file says
// where the broker is, who this party is, and the secrets it needs.
//
//   broker = 127.0.0.1:1883       # host:port, [v6]:port
//   ca = rig-ca.pem               # TLS when present; relative to the file
//   cert = cam01.pem              # node: its picture server's certificate (HTTPS when present)
//   key = cam01.key               # node: that certificate's key; both or neither
//   role = node                   # node or controller
//   name = cam01                  # the node's name; "controller" for the controller
//   user = cam01                  # the broker's user name
//   password = ...                # the broker's password
//   token = ...                   # node: the token its picture server asks for
//   node.cam01.token = ...        # controller: each node's picture token
#pragma once

#include "rig/protocol.h"  // ValidNodeName

#include <map>
#include <string>

namespace quenby::rig {

enum class Role { Node, Controller };

struct Credentials {
    std::string brokerHost = "127.0.0.1";
    int brokerPort = 1883;
    std::string caFile;  // absolute once read (relative names are taken from the file's folder)
    std::string certFile;  // node: its picture server's certificate; absolute once read, like caFile
    std::string keyFile;   // node: that certificate's key
    Role role = Role::Node;
    std::string name;
    std::string user;
    std::string password;
    std::string token;                              // node
    std::map<std::string, std::string> nodeTokens;  // controller: name -> token
};

// Reads `path`; false with `error` (naming the file and the line, never a
// secret's value) when it cannot be read, a key is unknown or missing, or
// the file can be read by others than its owner (POSIX).
bool ReadCredentials(const std::string& path, Credentials* credentials, std::string* error);

// Writes `credentials` to `path` with mode 0600, replacing nothing: false
// with `error` when the file exists already.
bool WriteCredentials(const std::string& path, const Credentials& credentials, std::string* error);

}  // namespace quenby::rig
