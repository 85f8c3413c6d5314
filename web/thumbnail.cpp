/*
 * Turns a JPEG held in memory into a smaller one. MakeThumbnail reads the size from the header,
 * refuses pictures with too many pixels, decodes the rest to RGB, shrinks them where needed, turns
 * them upright and encodes them again through Append. The orientation comes from the original
 * bytes, since the decoded pixels no longer carry it: JpegOrientation walks the segments to the
 * EXIF block and TiffOrientation reads the tag there. Whatever is missing or malformed on that
 * path gives 1, which leaves the pixels as they are.
 */
#include "web/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// Static, each in this file alone: the host simulator builds its own JPEG
// writer, and both may be linked into one test program.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
// Pictures only come as bytes here, and only JPEG's decoder is exposed to them.
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quenby::web {
namespace {

// Rows are packed without padding, three bytes a pixel: pixel (x, y) starts at (y * width + x) *
// 3.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3
};

// The picture as EXIF `orientation` says to show it: output pixel (x, y)
// comes from the stored pixel this picks.
Pixels Upright(const Pixels& in, int orientation) {
    if (orientation < 2 || orientation > 8) return in;
    // Orientations 5 to 8 swap the sides. With 6, a stored 4x3 picture comes out 3x4, and its
    // output pixel (0, 0) is the stored (0, 2), the bottom left.
    const bool turned = orientation >= 5;
    Pixels out;
    out.width = turned ? in.height : in.width;
    out.height = turned ? in.width : in.height;
    out.rgb.resize(in.rgb.size());
    const int w = in.width, h = in.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
            }
            const unsigned char* from = &in.rgb[(static_cast<std::size_t>(sy) * w + sx) * 3];
            std::copy(from, from + 3, &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3]);
        }
    }
    return out;
}

// stb hands over the JPEG in pieces, one call each; context is the string they are gathered in.
void Append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::string*>(context);
    bytes->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

unsigned Read16(const unsigned char* p, bool little) {
    return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}

std::uint32_t Read32(const unsigned char* p, bool little) {
    // The top byte is widened before the shift, as 0x80 or more shifted by 24 would not fit an
    // int.
    return little ? p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24)
                  : (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The orientation tag of the first IFD of a TIFF block (EXIF's APP1 body
// after "Exif\0\0"); every offset is checked against the block.
int TiffOrientation(const unsigned char* tiff, std::size_t size) {
    if (size < 8) return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        little = false;
    } else {
        return 1;
    }
    if (Read16(tiff + 2, little) != 42) return 1;
    const std::uint32_t ifd = Read32(tiff + 4, little);
    // size is at least 8 here, so the subtraction cannot wrap; the two bytes of the entry count
    // must fit.
    if (ifd > size - 2) return 1;
    const unsigned entries = Read16(tiff + ifd, little);
    for (unsigned i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the IFD at 8, they start at 10, 22,
        // 34.
        const std::size_t at = ifd + 2 + static_cast<std::size_t>(i) * 12;
        if (at + 12 > size) return 1;
        const unsigned char* entry = tiff + at;
        constexpr unsigned kOrientation = 0x0112, kShort = 3;
        if (Read16(entry, little) == kOrientation && Read16(entry + 2, little) == kShort) {
            // A SHORT sits in the first two bytes of the four-byte value field, in either byte
            // order.
            const unsigned value = Read16(entry + 8, little);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

}  // namespace

int JpegOrientation(const std::string& jpeg) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    const std::size_t size = jpeg.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
    std::size_t at = 2;
    // The segments before the image data; EXIF comes among the first.
    while (at + 4 <= size && bytes[at] == 0xFF) {
        const unsigned marker = bytes[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // the image data, or its end
        // The length is big-endian and counts its own two bytes but not the marker's: a segment at
        // 2 with length 16 has 14 bytes of body, and the next one starts at 20.
        const std::size_t length = (bytes[at + 2] << 8) | bytes[at + 3];
        if (length < 2 || at + 2 + length > size) break;
        const unsigned char* body = bytes + at + 4;
        const std::size_t bodySize = length - 2;
        static const unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        // APP1 can carry other data too, such as XMP, so the signature decides.
        if (marker == 0xE1 && bodySize >= sizeof kExif && std::equal(kExif, kExif + sizeof kExif, body)) {
            return TiffOrientation(body + sizeof kExif, bodySize - sizeof kExif);
        }
        at += 2 + length;
    }
    return 1;
}

Thumbnail MakeThumbnail(const std::string& picture, int longestSide) {
    Thumbnail thumbnail;
    // stb takes the length as an int, so anything longer is turned away before the cast.
    if (picture.empty() || picture.size() > static_cast<std::size_t>(INT32_MAX) || longestSide < 1) {
        thumbnail.result = ThumbnailResult::NotJpeg;
        return thumbnail;
    }
    const auto* bytes = reinterpret_cast<const stbi_uc*>(picture.data());
    const int length = static_cast<int>(picture.size());
    int width = 0, height = 0, channels = 0;
    // This reads only the header, so the pixel limit is checked before memory for the pixels is
    // taken.
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width < 1 || height < 1) {
        thumbnail.result = ThumbnailResult::NotJpeg;
        return thumbnail;
    }
    if (static_cast<std::int64_t>(width) * height > kThumbnailMaxPixels) {
        thumbnail.result = ThumbnailResult::TooLarge;
        return thumbnail;
    }
    // The last argument asks for three channels whatever the file has, so grey pictures become RGB
    // too.
    stbi_uc* decoded = stbi_load_from_memory(bytes, length, &width, &height, &channels, 3);
    if (decoded == nullptr) {
        thumbnail.result = ThumbnailResult::NotJpeg;
        return thumbnail;
    }
    const int longest = std::max(width, height);
    Pixels small;
    if (longest <= longestSide) {
        small.width = width;
        small.height = height;
        small.rgb.assign(decoded, decoded + static_cast<std::size_t>(width) * height * 3);
    } else {
        const double scale = static_cast<double>(longestSide) / longest;
        // 4000x3000 at 320 gives a scale of 0.08 and 320x240; 10000x10 would round to a height of
        // 0, hence the minimum of 1.
        small.width = std::max(1, static_cast<int>(std::lround(width * scale)));
        small.height = std::max(1, static_cast<int>(std::lround(height * scale)));
        small.rgb.resize(static_cast<std::size_t>(small.width) * small.height * 3);
        // In linear light, as the eye would average the pixels, not in sRGB's numbers.
        if (stbir_resize_uint8_srgb(decoded, width, height, 0, small.rgb.data(), small.width, small.height, 0, 3,
                                    STBIR_ALPHA_CHANNEL_NONE, 0) == 0) {
            // The result keeps its initial Failed on this way out.
            stbi_image_free(decoded);
            return thumbnail;
        }
    }
    stbi_image_free(decoded);
    // Turning after scaling moves fewer pixels, and swapping the sides leaves the longest one the
    // same.
    small = Upright(small, JpegOrientation(picture));
    if (stbi_write_jpg_to_func(Append, &thumbnail.jpeg, small.width, small.height, 3, small.rgb.data(),
                               kThumbnailQuality) == 0) {
        // Drops the pieces already appended, as jpeg stays empty unless the result is Made.
        thumbnail.jpeg.clear();
        return thumbnail;
    }
    thumbnail.result = ThumbnailResult::Made;
    thumbnail.width = small.width;
    thumbnail.height = small.height;
    return thumbnail;
}

}  // namespace quenby::web
