/*
 * Computes SHA-256 digests as lowercase hex, through OpenSSL's EVP interface, for a file or for
 * bytes in memory. The file path opens with retries, feeds the digest chunk by chunk and then
 * finishes it, while the in-memory path does it all in one call. Both end in the same hex
 * conversion, so equal content gives equal strings.
 */
#include "rig/sha256.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace quenby::rig {

namespace {

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

// High nibble first, two digits a byte: 0xa5 becomes "a5", and a 32-byte digest 64 characters.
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
    // A file just written and closed can be held a moment longer on
    // Windows (a scanner; Wine once here), so its opening is tried again
    // a few times before it counts as unreadable.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    // Up to nine more tries, after waits of 20, 40, ... 180 ms: a path that never opens, a missing
    // file included, blocks the caller for about 900 ms.
    for (int attempt = 1; !in && attempt < 10; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        in.reset(std::fopen(path.c_str(), "rb"));
    }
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
    unsigned char chunk[64 * 1024];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        EVP_DigestUpdate(context.get(), chunk, got);
        total += got;
    }
    // fread returns 0 both at the end and on an error; without this check a partly read file would
    // pass with the digest of its first part.
    if (std::ferror(in.get())) {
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
    // A failure shows only as an empty string, as there is no `error` here.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, length);
}

}  // namespace quenby::rig
