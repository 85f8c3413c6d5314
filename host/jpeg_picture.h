#pragma once

#include <vector>

namespace quenby::host {

// A small JPEG whose pattern depends on `shot`, so that pictures of one run
// differ (tests ask for larger ones). Empty when it cannot be made.
std::vector<unsigned char> EncodePicture(int shot, int width = 160, int height = 120);

}  // namespace quenby::host
