#include "lib/copy_out.h"

#include "lib/host_protocol.h"

#include <algorithm>
#include <cstring>

namespace quenby {

void CopyOut(const char* text, std::uint32_t textSize, char* buffer, std::int32_t length) {
    if (buffer == nullptr || length <= 0 || text == nullptr) return;
    // The host may still be writing: work from one snapshot of the text.
    char snapshot[kTextSize];
    std::size_t size = std::min<std::size_t>(textSize, sizeof snapshot);
    std::memcpy(snapshot, text, size);
    std::size_t textLength = strnlen(snapshot, size);
    std::size_t bufferSize = static_cast<std::size_t>(length);
    std::size_t copied = std::min(textLength, bufferSize);
    std::memcpy(buffer, snapshot, copied);
    std::memset(buffer + copied, 0, bufferSize - copied);
    buffer[bufferSize - 1] = '\0';
}

}  // namespace quenby
