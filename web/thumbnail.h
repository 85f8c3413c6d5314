// A small JPEG made from a picture, for the page's strip: the picture's
// pixels scaled down whole (never up), turned upright as its EXIF
// orientation says, since the browser turns the full picture so too.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::web {

inline constexpr int kThumbnailSide = 320;    // the longest side, in pixels
inline constexpr int kThumbnailQuality = 80;  // stb's JPEG quality, 1 to 100
// A picture with more pixels is not decoded: its pixels alone would hold
// three bytes each in memory.
inline constexpr std::int64_t kThumbnailMaxPixels = 64'000'000;

enum class ThumbnailResult {
    Made,
    NotJpeg,   // not a JPEG stb can decode (or cut short, or corrupt)
    TooLarge,  // more than kThumbnailMaxPixels
    Failed,    // decoded, but no thumbnail could be encoded
};

struct Thumbnail {
    ThumbnailResult result = ThumbnailResult::Failed;
    std::string jpeg;  // empty unless Made
    int width = 0, height = 0;
};

Thumbnail MakeThumbnail(const std::string& picture, int longestSide = kThumbnailSide);

// The EXIF orientation (1 to 8) a JPEG's APP1 segment gives; 1 when it has
// none or it cannot be read.
int JpegOrientation(const std::string& jpeg);

}  // namespace quenby::web
