/*
 * Computes SHA-256 digests through OpenSSL's EVP calls and gives them as lowercase hex. A file is
 * fed to the digest piece by piece, so it need not fit in memory, and its bytes are counted on the
 * way; a string is hashed in one call.
 */
#include "rig/node/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

namespace quenby::rig::node {

namespace {

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

std::string Hex(const unsigned char* bytes, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0f];
    }
    return hex;
}

}  // namespace

bool Sha256File(const std::string& path, std::string* hex, std::uint64_t* size, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read '" + path + "'";
        return false;
    }
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = "cannot compute a SHA-256 digest";
        return false;
    }
    std::uint64_t total = 0;
    char buffer[64 * 1024];
    // The last read usually comes up short and sets the fail bit, yet gcount still tells what it
    // got: a file of 100000 bytes comes as 65536, then 34464. An empty file gets the digest of no
    // bytes.
    while (in) {
        in.read(buffer, sizeof buffer);
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    // End of file and a broken read both end the loop; bad() tells them apart. hex and size are
    // written after the last check, so a false return leaves them as they were.
    if (in.bad()) {
        *error = "cannot read '" + path + "'";
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        *error = "cannot compute a SHA-256 digest";
        return false;
    }
    *hex = Hex(digest, length);
    *size = total;
    return true;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, length);
}

}  // namespace quenby::rig::node
