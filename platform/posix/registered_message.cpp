// Registered messages, in our own small form.
#include "platform/platform.h"

namespace quenby::platform {

std::uint32_t RegisterMessage(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    // Windows compares registered names without regard to case. A hash of
    // the name needs no shared table, so registering leaves nothing behind.
    std::uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        hash = (hash ^ c) * 16777619u;
    }
    return 0xC000u + ((hash ^ (hash >> 14) ^ (hash >> 28)) & 0x3FFFu);
}

}  // namespace quenby::platform
