// A window handle as the shared block carries it: 32 bits. Windows keeps
// handles that 32- and 64-bit processes share within 32 significant bits and
// widens them by sign extension; these two convert between the field and a
// handle of the machine's width.
#pragma once

#include <cstdint>

namespace quenby::base {

using WindowHandle = std::uint32_t;
constexpr WindowHandle kBroadcast = 0xFFFF;
constexpr std::intptr_t WidenHandle(WindowHandle field) {
    return static_cast<std::intptr_t>(static_cast<std::int32_t>(field));
}
constexpr WindowHandle NarrowHandle(std::intptr_t handle) {
    return static_cast<WindowHandle>(static_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu);
}

}  // namespace quenby::base
