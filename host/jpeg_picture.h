#pragma once

#include <string>

namespace quenby::host {

// Writes a small JPEG whose pattern depends on `shot`, so that pictures of
// one run differ. False when the file cannot be written.
bool WritePicture(const std::string& path, int shot);

}  // namespace quenby::host
