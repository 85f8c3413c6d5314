// Thumbnails of the host simulator's pictures: their size, that they decode,
// that they are turned as the picture's EXIF says, what is refused; and the
// cache that keeps them.
#include "host/jpeg_picture.h"
#include "web/thumbnail.h"
#include "web/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// A decoder of the test's own, to look at what the thumbnail holds.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quenby::testing {
namespace {

using web::MakeThumbnail;
using web::Thumbnail;
using web::ThumbnailCache;
using web::ThumbnailResult;

std::string Picture(int width = 160, int height = 120) {
    std::vector<unsigned char> jpeg = host::EncodePicture(0, width, height);
    return std::string(jpeg.begin(), jpeg.end());
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

bool Decode(const std::string& jpeg, Decoded* out) {
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()),
                                            static_cast<int>(jpeg.size()), &out->width, &out->height, &channels, 3);
    if (pixels == nullptr) return false;
    out->rgb.assign(pixels, pixels + static_cast<std::size_t>(out->width) * out->height * 3);
    stbi_image_free(pixels);
    return true;
}

// Within what JPEG's losses and the scaling move a colour.
bool Near(const unsigned char* a, const unsigned char* b, int tolerance = 24) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

// The picture with an EXIF block giving `orientation`, written in one
// byte order or the other, as cameras do.
std::string WithOrientation(const std::string& jpeg, int orientation, bool little) {
    auto u16 = [little](unsigned v) {
        return little ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
    };
    auto u32 = [&](unsigned v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
    std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8) + u16(1) +
                       u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0) + u32(0);
    std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    std::string segment = std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST(Thumbnail, IsScaledToItsLongestSideAndDecodes) {
    struct Case {
        int width, height, expectWidth, expectHeight;
    } cases[] = {
        {1280, 960, 320, 240},  // landscape
        {960, 1280, 240, 320},  // portrait
        {640, 640, 320, 320},
        {3000, 200, 320, 21},   // a panorama's short side rounded
        {2, 1600, 1, 320},      // never thinner than a pixel
        {320, 200, 320, 200},   // already small enough: as it is
        {160, 120, 160, 120},   // the simulator's own size: never scaled up
    };
    for (const Case& c : cases) {
        const std::string picture = Picture(c.width, c.height);
        ASSERT_FALSE(picture.empty());
        Thumbnail thumbnail = MakeThumbnail(picture);
        ASSERT_EQ(thumbnail.result, ThumbnailResult::Made) << c.width << "x" << c.height;
        EXPECT_EQ(thumbnail.width, c.expectWidth) << c.width << "x" << c.height;
        EXPECT_EQ(thumbnail.height, c.expectHeight) << c.width << "x" << c.height;
        Decoded decoded;
        ASSERT_TRUE(Decode(thumbnail.jpeg, &decoded)) << c.width << "x" << c.height;
        EXPECT_EQ(decoded.width, c.expectWidth);
        EXPECT_EQ(decoded.height, c.expectHeight);
        if (c.width > 2 * web::kThumbnailSide || c.height > 2 * web::kThumbnailSide) {
            EXPECT_LT(thumbnail.jpeg.size(), picture.size()) << c.width << "x" << c.height;
        }
    }
}

// The picture's colours where they were: corners of the thumbnail hold the
// colours of the picture's corners (a gradient in red across, green down).
TEST(Thumbnail, KeepsTheColoursInPlace) {
    const std::string picture = Picture(1280, 960);
    Decoded original, small;
    ASSERT_TRUE(Decode(picture, &original));
    Thumbnail thumbnail = MakeThumbnail(picture);
    ASSERT_EQ(thumbnail.result, ThumbnailResult::Made);
    ASSERT_TRUE(Decode(thumbnail.jpeg, &small));
    // A few pixels in from each corner: the scaled pixel averages a 4x4 block.
    const int sx[] = {8, original.width - 9}, sy[] = {8, original.height - 9};
    const int tx[] = {2, small.width - 3}, ty[] = {2, small.height - 3};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_TRUE(Near(original.At(sx[i], sy[j]), small.At(tx[i], ty[j])))
                << "corner " << i << "," << j << ": " << int(original.At(sx[i], sy[j])[0]) << " "
                << int(original.At(sx[i], sy[j])[1]) << " against " << int(small.At(tx[i], ty[j])[0]) << " "
                << int(small.At(tx[i], ty[j])[1]);
        }
    }
}

// Each EXIF orientation turns the thumbnail upright: its top left corner
// holds the colour of the stored picture's corner that is shown there.
TEST(Thumbnail, IsTurnedAsTheExifOrientationSays) {
    const std::string picture = Picture(160, 120);
    Decoded stored;
    ASSERT_TRUE(Decode(picture, &stored));
    const int w = stored.width, h = stored.height;
    struct Corner {
        int x, y;
    };
    const Corner topLeft{2, 2}, topRight{w - 3, 2}, bottomLeft{2, h - 3}, bottomRight{w - 3, h - 3};
    struct Case {
        int orientation;
        bool turned;      // width and height swapped
        Corner shownTopLeft;
    } cases[] = {
        {1, false, topLeft},     {2, false, topRight},   {3, false, bottomRight}, {4, false, bottomLeft},
        {5, true, topLeft},      {6, true, bottomLeft},  {7, true, bottomRight},  {8, true, topRight},
    };
    for (bool little : {false, true}) {
        for (const Case& c : cases) {
            const std::string tagged = WithOrientation(picture, c.orientation, little);
            EXPECT_EQ(web::JpegOrientation(tagged), c.orientation) << c.orientation << (little ? " II" : " MM");
            Thumbnail thumbnail = MakeThumbnail(tagged);
            ASSERT_EQ(thumbnail.result, ThumbnailResult::Made) << c.orientation;
            Decoded shown;
            ASSERT_TRUE(Decode(thumbnail.jpeg, &shown));
            EXPECT_EQ(shown.width, c.turned ? h : w) << c.orientation;
            EXPECT_EQ(shown.height, c.turned ? w : h) << c.orientation;
            EXPECT_TRUE(Near(shown.At(2, 2), stored.At(c.shownTopLeft.x, c.shownTopLeft.y)))
                << "orientation " << c.orientation << (little ? " II" : " MM");
        }
    }
}

// EXIF blocks cut short or pointing outside themselves read as no
// orientation, never past the bytes given.
TEST(Thumbnail, BrokenExifReadsAsUpright) {
    const std::string picture = Picture();
    const std::string tagged = WithOrientation(picture, 6, false);
    const std::size_t tiffAt = 2 + 4 + 6;  // SOI, the segment's marker and length, "Exif\0\0"
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no EXIF", picture},
        {"an orientation of 9", WithOrientation(picture, 9, false)},
        {"the segment's length past the end", tagged.substr(0, tiffAt + 10)},
        {"a first IFD past the block",
         tagged.substr(0, tiffAt + 4) + std::string("\x7F\xFF\xFF\xF0", 4) + tagged.substr(tiffAt + 8)},
        {"neither byte order", tagged.substr(0, tiffAt) + "XX" + tagged.substr(tiffAt + 2)},
        {"not a JPEG", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"nothing", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(web::JpegOrientation(c.bytes), 1) << c.what;
}

TEST(Thumbnail, RefusesWhatIsNoJpegItCanDecode) {
    const std::string picture = Picture(640, 480);
    // The frame header's height and width, made huge: refused before a
    // pixel is decoded.
    std::string huge = picture;
    const std::size_t frame = huge.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    huge[frame + 5] = '\x2F';  // 12,000 lines
    huge[frame + 6] = '\xE0';
    huge[frame + 7] = '\x2F';  // of 12,000 pixels
    huge[frame + 8] = '\xE0';
    struct Case {
        const char* what;
        std::string bytes;
        ThumbnailResult result;
    } cases[] = {
        {"nothing", "", ThumbnailResult::NotJpeg},
        {"text", "this is no picture", ThumbnailResult::NotJpeg},
        {"a PNG signature", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'), ThumbnailResult::NotJpeg},
        {"a JPEG cut after its headers", picture.substr(0, picture.find("\xFF\xDA")), ThumbnailResult::NotJpeg},
        {"a JPEG cut after four bytes", picture.substr(0, 4), ThumbnailResult::NotJpeg},
        {"144 million pixels", huge, ThumbnailResult::TooLarge},
    };
    for (const Case& c : cases) {
        Thumbnail thumbnail = MakeThumbnail(c.bytes);
        EXPECT_EQ(thumbnail.result, c.result) << c.what;
        EXPECT_TRUE(thumbnail.jpeg.empty()) << c.what;
    }
}

std::shared_ptr<const Thumbnail> Made(std::size_t bytes) {
    auto thumbnail = std::make_shared<Thumbnail>();
    thumbnail->result = ThumbnailResult::Made;
    thumbnail->jpeg.assign(bytes, 'j');
    return thumbnail;
}

TEST(ThumbnailCache, ForgetsTheLeastRecentlyAskedForPastItsBytes) {
    ThumbnailCache cache(10000);
    cache.Put("a", Made(3000));
    cache.Put("b", Made(3000));
    cache.Put("c", Made(3000));
    ASSERT_EQ(cache.Count(), 3u);
    ASSERT_NE(cache.Find("a"), nullptr);  // now the most recent: "b" is the oldest
    cache.Put("d", Made(3000));
    EXPECT_EQ(cache.Find("b"), nullptr);
    EXPECT_NE(cache.Find("a"), nullptr);
    EXPECT_NE(cache.Find("c"), nullptr);
    EXPECT_NE(cache.Find("d"), nullptr);
    EXPECT_LE(cache.Bytes(), 10000u);

    // A tag put again replaces its thumbnail, counted once.
    const std::size_t before = cache.Bytes();
    cache.Put("d", Made(3000));
    EXPECT_EQ(cache.Bytes(), before);
    EXPECT_EQ(cache.Count(), 3u);

    // One larger than the whole cache is not kept, and pushes nothing out.
    cache.Put("huge", Made(20000));
    EXPECT_EQ(cache.Find("huge"), nullptr);
    EXPECT_EQ(cache.Count(), 3u);
}

TEST(ThumbnailCache, KeepsRefusalsAtTheCostOfTheirTag) {
    ThumbnailCache cache(100000);
    auto refused = std::make_shared<Thumbnail>();
    refused->result = ThumbnailResult::NotJpeg;
    cache.Put("bad", refused);
    auto found = cache.Find("bad");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->result, ThumbnailResult::NotJpeg);
    EXPECT_GT(cache.Bytes(), 0u);
    EXPECT_LT(cache.Bytes(), 1000u);
}

}  // namespace
}  // namespace quenby::testing
