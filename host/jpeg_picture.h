#pragma once

#include <vector>

namespace quenby::host {

// A small JPEG whose pattern depends on `shot`, so that pictures of one run
// differ. Empty when it cannot be made.
std::vector<unsigned char> EncodePicture(int shot);

}  // namespace quenby::host
