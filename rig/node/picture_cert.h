// Whether the certificate a node is given to serve its pictures with is
// one the controller will take from it: the controller trusts the rig's CA
// and checks that the certificate names the node, so a node started with
// another node's files would serve, and every fetch would fail. Said at
// the start instead.
#pragma once

#include <string>

namespace quenby::rig::node {

// "" when `certFile` holds a PEM certificate that names `name` and is in
// its time of validity; else what is wrong, in words.
std::string PictureCertProblem(const std::string& certFile, const std::string& name);

}  // namespace quenby::rig::node
