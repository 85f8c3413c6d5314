#include "rig/init_secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <vector>

namespace quenby::rig {

bool RandomBytes(std::size_t count, std::string* bytes) {
    if (count > INT_MAX) return false;
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        return false;
    *bytes = std::move(out);
    return true;
}

std::string Base64(const std::string& bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string Base64Url(const std::string& bytes) {
    std::string text = Base64(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

bool NewSecret(std::string* secret) {
    std::string bytes;
    if (!RandomBytes(32, &bytes)) return false;
    *secret = Base64Url(bytes);
    return true;
}

}  // namespace quenby::rig
