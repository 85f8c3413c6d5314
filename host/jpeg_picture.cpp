/*
 * Paints a small RGB test pattern in memory and has stb_image_write compress it to JPEG. The
 * encoder hands its output over in pieces, which Append gathers into one vector, so the disk is
 * left to the caller.
 */
#include "host/jpeg_picture.h"

#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-qual"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
// The writer's own file output checks no write: it only encodes here.
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quenby::host {

namespace {

void Append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* from = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), from, from + size);
}

}  // namespace

std::vector<unsigned char> EncodePicture(int shot) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    std::vector<unsigned char> pixels(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Rows are packed without padding, three bytes to a pixel: x = 2, y = 1 starts at (160
            // + 2) * 3 = 486.
            unsigned char* p = &pixels[(y * kWidth + x) * 3];
            // A gradient that slides with the shot number, and a bar per shot.
            p[0] = static_cast<unsigned char>((x * 255 / kWidth + shot * 37) & 0xFF);
            p[1] = static_cast<unsigned char>((y * 255 / kHeight + shot * 91) & 0xFF);
            // Bars are 16 pixels wide, and an odd shot swaps their two blues: the leftmost is 200
            // for shot 1, 40 for shot 2.
            p[2] = static_cast<unsigned char>(((x / 16 + shot) % 2) != 0 ? 200 : 40);
        }
    }
    std::vector<unsigned char> jpeg;
    // Dropping partial output keeps empty as the one sign of failure.
    if (stbi_write_jpg_to_func(Append, &jpeg, kWidth, kHeight, 3, pixels.data(), 85) == 0) jpeg.clear();
    return jpeg;
}

}  // namespace quenby::host
