// The copy-out rule with arbitrary host text and buffer lengths: the buffer
// must end in NUL, hold a prefix of the text, be NUL behind it, and nothing
// outside it may be touched (AddressSanitizer watches the heap buffer).
#include "lib/copy_out.h"
#include "lib/host_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenby;
    if (size < 4) return 0;
    std::int32_t length;
    std::memcpy(&length, data, 4);
    length = length % 2100;  // -2099 .. 2099
    // The text field, as the host left it: the input, then non-NUL bytes.
    char field[kTextSize];
    std::memset(field, 'Z', sizeof field);
    std::memcpy(field, data + 4, std::min(size - 4, sizeof field));

    std::vector<char> buffer(length > 0 ? static_cast<std::size_t>(length) : 1, '\x7f');
    CopyOut(field, kTextSize, length > 0 ? buffer.data() : nullptr, length);
    if (length <= 0) return 0;
    std::size_t n = static_cast<std::size_t>(length);
    if (buffer[n - 1] != '\0') std::abort();
    std::size_t copied = strnlen(buffer.data(), n);
    if (copied > kTextSize || std::memcmp(buffer.data(), field, copied) != 0) std::abort();
    if (copied < n - 1 && copied < kTextSize && field[copied] != '\0') std::abort();  // cut only at the end
    for (std::size_t i = copied; i < n; ++i) {
        if (buffer[i] != '\0') std::abort();
    }
    return 0;
}
