// The shared block "Quenby" and the codes written into it. Shared by the
// library and the host simulator; not part of the public interface.
#pragma once

#include "base/host_names.h"

#include <cstddef>
#include <cstdint>

namespace quenby {

// The block's name and size, the message's and the call lock's (see
// camera_api.cpp) are where calls meet the host: base/host_names.h.
using base::kBlockName;
using base::kBlockSize;
using base::kCallLockName;
using base::kMessageName;

// HostBlock: kBlockSize bytes, little-endian 32-bit fields at fixed offsets.
constexpr std::size_t kCommandOffset = 0;
constexpr std::size_t kValueOffset = 4;
constexpr std::size_t kStatusOffset = 8;
constexpr std::size_t kTextOffset = 12;
constexpr std::size_t kTextSize = 768;
constexpr std::size_t kTargetWindowOffset = 780;
constexpr std::size_t kMaxTextLength = kTextSize - 1;

static_assert(kTextOffset + kTextSize == kTargetWindowOffset, "text ends where targetWindow begins");

enum HostCommand : std::int32_t {
    CMD_PING = 1,
    CMD_RELEASE = 2,
    CMD_SET_SHUTTER = 4,
    CMD_SET_APERTURE = 5,
    CMD_SET_OUTPUT_PATH = 6,
    CMD_GET_OUTPUT_PATH = 7,
    CMD_SET_COMMENT = 8,
};

enum HostStatus : std::int32_t {
    HOST_NO_REPLY = 0,
    HOST_NO_CAMERA = 1,
    HOST_READY = 2,
    HOST_CAPTURING = 3,
    HOST_IMAGE_SAVED = 4,
    HOST_BUSY = 5,
    HOST_ACCEPTED = 6,
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The block's fields are little-endian words; a big-endian build would need byte swaps."
#endif

// The other side writes these fields from another process or thread, so
// every access goes to memory afresh. Fields are naturally aligned words.
inline std::int32_t LoadField(const unsigned char* block, std::size_t offset) {
    return __atomic_load_n(reinterpret_cast<const std::int32_t*>(block + offset), __ATOMIC_ACQUIRE);
}

inline void StoreField(unsigned char* block, std::size_t offset, std::int32_t value) {
    __atomic_store_n(reinterpret_cast<std::int32_t*>(block + offset), value, __ATOMIC_RELEASE);
}

}  // namespace quenby
