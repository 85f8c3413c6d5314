#pragma once

#include <cstdint>

namespace quenby {

// Copies a host text (read no further than `textSize` bytes, NUL or not)
// into the caller's buffer of `length` bytes: the text up to its NUL, NUL in
// every byte behind it, and always a NUL in the last byte. Nothing happens
// for a null buffer or a length of 0 or less.
void CopyOut(const char* text, std::uint32_t textSize, char* buffer, std::int32_t length);

}  // namespace quenby
