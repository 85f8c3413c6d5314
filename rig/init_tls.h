// The rig's own certificate authority and the certificates it signs (the
// broker's, and each node's picture server's), made with OpenSSL's API so
// that init makes them alike on Linux and Windows. Every party trusts the
// CA alone, so no public CA is involved.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quenby::rig {

struct IssuedCert {
    std::string cert;  // PEM
    std::string key;   // PEM
};

struct RigTls {
    std::string caCert;  // PEM
    std::string caKey;   // PEM, kept to sign more certificates for the rig
    std::string serverCert;
    std::string serverKey;
    std::map<std::string, IssuedCert> nodes;  // node name -> its picture server's
};

// A CA and a server certificate for `host` (a name or an address), which
// names localhost and 127.0.0.1 besides, and one for each of `nodes` that
// names DNS:NAME alone (the controller checks a node by its rig name, its
// address being unknown here), all valid for ten years from now; false
// with `error` when OpenSSL fails.
bool MakeRigTls(const std::string& host, const std::vector<std::string>& nodes, RigTls* tls, std::string* error);

}  // namespace quenby::rig
