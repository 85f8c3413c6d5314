/*
 * Checks a certificate file before pictures are served with it, returning the first problem found
 * as words for a person, or an empty string.
 */
#include "rig/node/picture_cert.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quenby::rig::node {

std::string PictureCertProblem(const std::string& certFile, const std::string& name) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_file(certFile.c_str(), "r"), BIO_free);
    if (!bio) {
        ERR_clear_error();
        return "cannot read the certificate " + certFile;
    }
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    // OpenSSL keeps errors in a queue per thread; left there, they could be taken for a later
    // call's.
    ERR_clear_error();
    if (!cert) return certFile + " holds no PEM certificate";
    if (X509_check_host(cert.get(), name.c_str(), name.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr) != 1)
        return certFile + " does not name " + name + " (is it another node's?)";
    // X509_cmp_current_time gives 0 for a time it cannot read, so both comparisons count 0 as a
    // problem.
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0) return certFile + " is not valid yet";
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) return certFile + " has expired";
    return "";
}

}  // namespace quenby::rig::node
