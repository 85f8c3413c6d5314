// The window class of the receiving windows this backend makes: the one
// mark by which a look at the session can tell them from other programs'.
#pragma once

namespace quenby::base::win32 {

constexpr const char* kReceiverClassName = "QuenbyReceiverWindow";

}  // namespace quenby::base::win32
