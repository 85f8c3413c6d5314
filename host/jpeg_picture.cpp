/*
 * Draws a synthetic RGB picture in memory from the shot number and has stb_image_write encode it
 * as a JPEG. The encoder hands its output to a callback that gathers the bytes in a vector, so
 * nothing here touches the disk.
 */
#include "host/jpeg_picture.h"

#include <cstddef>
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

// The encoder delivers its output in pieces, so each call adds to the end of the vector passed as
// `context`.
void Append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* from = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), from, from + size);
}

}  // namespace

std::vector<unsigned char> EncodePicture(int shot, int width, int height) {
    if (width < 1 || height < 1) return {};
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are packed without padding, three bytes a pixel: at width 160, x = 2, y = 1
            // starts at byte (160 + 2) * 3 = 486.
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // A gradient that slides with the shot number, and a bar per shot.
            p[0] = static_cast<unsigned char>((x * 255 / width + shot * 37) & 0xFF);
            // At height 120 and y = 60, shot 1 gives 127 + 91 = 218; shot 2 gives 127 + 182 = 309,
            // which the mask wraps to 53.
            p[1] = static_cast<unsigned char>((y * 255 / height + shot * 91) & 0xFF);
            p[2] = static_cast<unsigned char>(((x / 16 + shot) % 2) != 0 ? 200 : 40);
        }
    }
    std::vector<unsigned char> jpeg;
    // Zero means the encoder failed; bytes already gathered are dropped so that the caller never
    // takes a partial JPEG for a picture.
    if (stbi_write_jpg_to_func(Append, &jpeg, width, height, 3, pixels.data(), 85) == 0) jpeg.clear();
    return jpeg;
}

}  // namespace quenby::host
