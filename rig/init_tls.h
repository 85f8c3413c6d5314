// The rig's own certificate authority and the broker's certificate it
// signs, made with OpenSSL's API so that init makes them alike on Linux and
// Windows. Every party trusts the CA alone, so no public CA is involved.
#pragma once

#include <string>

namespace quenby::rig {

struct RigTls {
    std::string caCert;  // PEM
    std::string caKey;   // PEM, kept to sign more certificates for the rig
    std::string serverCert;
    std::string serverKey;
};

// A CA and a server certificate for `host` (a name or an address), which
// names localhost and 127.0.0.1 besides, valid for ten years from now; false
// with `error` when OpenSSL fails.
bool MakeRigTls(const std::string& host, RigTls* tls, std::string* error);

}  // namespace quenby::rig
