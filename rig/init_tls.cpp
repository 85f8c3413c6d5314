#include "rig/init_tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <set>

namespace quenby::rig {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

constexpr long kValidSeconds = 10L * 366 * 24 * 3600;

std::string OpenSslWords(const char* what) {
    unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return std::string("cannot make the rig's TLS files: ") + what + (code != 0 ? std::string(": ") + text : "");
}

bool IsAddress(const std::string& host) {
    // A name leaves an error on OpenSSL's queue: not one of ours.
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ERR_clear_error();
    if (!address) return false;
    ASN1_OCTET_STRING_free(address);
    return true;
}

bool AddExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

bool SetName(X509_NAME* name, const std::string& commonName) {
    return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quenby rig"),
                                      -1, -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
}

// A certificate for `key` named `commonName`, its serial random (a new CA's
// certificates must not repeat an old one's).
CertPtr NewCert(EVP_PKEY* key, const std::string& commonName) {
    CertPtr cert(X509_new());
    BignumPtr serial(BN_new());
    if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY,
                                                                              BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) || X509_set_pubkey(cert.get(), key) != 1 ||
        !SetName(X509_get_subject_name(cert.get()), commonName))
        return nullptr;
    return cert;
}

bool Pem(X509* cert, std::string* out) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return false;
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    out->assign(data, static_cast<std::size_t>(n));
    return true;
}

bool Pem(EVP_PKEY* key, std::string* out) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    out->assign(data, static_cast<std::size_t>(n));
    return true;
}

// A server's certificate for a fresh key, signed by the CA, naming
// `altNames` ("DNS:x,IP:y").
bool Issue(X509* ca, EVP_PKEY* caKey, const std::string& commonName, const std::string& altNames, IssuedCert* out,
           std::string* error) {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        *error = OpenSslWords("no key");
        return false;
    }
    // The names a client checks are the alternative names; a common name
    // has a length limit a host name need not keep.
    CertPtr server = NewCert(key.get(), commonName);
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca)) != 1) {
        *error = OpenSslWords("no server certificate");
        return false;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca, server.get(), nullptr, nullptr, 0);
    if (!AddExtension(server.get(), &context, NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(server.get(), &context, NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(server.get(), &context, NID_ext_key_usage, "serverAuth") ||
        !AddExtension(server.get(), &context, NID_subject_alt_name, altNames) ||
        !AddExtension(server.get(), &context, NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey, EVP_sha256()) == 0) {
        *error = OpenSslWords("the server certificate cannot be signed");
        return false;
    }
    if (!Pem(server.get(), &out->cert) || !Pem(key.get(), &out->key)) {
        *error = OpenSslWords("the PEM text cannot be written");
        return false;
    }
    return true;
}

}  // namespace

bool MakeRigTls(const std::string& host, const std::vector<std::string>& nodes, RigTls* tls, std::string* error) {
    KeyPtr caKey(EVP_EC_gen("P-256"));
    if (!caKey) {
        *error = OpenSslWords("no key");
        return false;
    }

    CertPtr ca = NewCert(caKey.get(), "Quenby rig CA");
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1) {
        *error = OpenSslWords("no CA certificate");
        return false;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca.get(), ca.get(), nullptr, nullptr, 0);
    if (!AddExtension(ca.get(), &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !AddExtension(ca.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(ca.get(), &context, NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        *error = OpenSslWords("the CA certificate cannot be signed");
        return false;
    }

    RigTls made;
    if (!Pem(ca.get(), &made.caCert) || !Pem(caKey.get(), &made.caKey)) {
        *error = OpenSslWords("the PEM text cannot be written");
        return false;
    }
    std::set<std::string> names = {"DNS:localhost", "IP:127.0.0.1"};
    names.insert((IsAddress(host) ? "IP:" : "DNS:") + host);
    std::string altNames;
    for (const std::string& name : names) altNames += (altNames.empty() ? "" : ",") + name;
    IssuedCert broker;
    if (!Issue(ca.get(), caKey.get(), "Quenby rig broker", altNames, &broker, error)) return false;
    made.serverCert = std::move(broker.cert);
    made.serverKey = std::move(broker.key);
    // A node's certificate names the node and nothing else: it proves to the
    // controller which node answers, whatever address it answers from.
    for (const std::string& node : nodes) {
        if (!Issue(ca.get(), caKey.get(), "Quenby rig node " + node, "DNS:" + node, &made.nodes[node], error))
            return false;
    }
    *tls = std::move(made);
    return true;
}

}  // namespace quenby::rig
