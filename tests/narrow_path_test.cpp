// A path made from a narrow name comes back as the same bytes, also where
// the name is not ASCII: the host and quenby-lapse hand these names to the
// system's narrow calls and to hooks.
#include "common/narrow_path.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quenby::testing {
namespace {

// "é" as the system's narrow calls spell it: one byte of the ANSI code page
// on Windows; on Linux a name is bytes, UTF-8 or not.
std::string ETwoWays(bool* ok) {
#ifdef _WIN32
    char narrow[8] = {};
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, 0, L"\u00e9", 1, narrow, sizeof narrow, nullptr, &lossy);
    *ok = n > 0 && !lossy;
    return std::string(narrow, n > 0 ? n : 0);
#else
    *ok = true;
    return "\xE9";
#endif
}

TEST(NarrowPath, ANameOutsideAsciiComesBackAsItsOwnBytes) {
    bool ok = false;
    const std::string e = ETwoWays(&ok);
    if (!ok) GTEST_SKIP() << "the ANSI code page has no e-acute";
    struct Case {
        std::string name, parent;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"C:\\Users\\Jos" + e + "\\Pictures", "C:\\Users\\Jos" + e},
        {"rel\\caf" + e + "\\IMG_0001.jpg", "rel\\caf" + e},
        {"caf" + e, ""},
    };
#else
    const Case cases[] = {
        {"/home/jos" + e + "/Pictures", "/home/jos" + e},
        {"caf\xC3\xA9/IMG_0001.jpg", "caf\xC3\xA9"},
        {"caf" + e, ""},
    };
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(common::NarrowPath(std::filesystem::path(c.name)), c.name);
        EXPECT_EQ(common::NarrowPath(std::filesystem::path(c.name).parent_path()), c.parent);
    }
}

TEST(NarrowPath, JoinPutsOneSeparatorBetween) {
#ifdef _WIN32
    const char sep = '\\';
#else
    const char sep = '/';
#endif
    struct Case {
        std::string dir, name, joined;
    };
    const Case cases[] = {
        {"d", "IMG_0001.jpg", std::string("d") + sep + "IMG_0001.jpg"},
        {std::string("d") + sep, "IMG_0001.jpg", std::string("d") + sep + "IMG_0001.jpg"},
        {"d/", "IMG_0001.jpg", "d/IMG_0001.jpg"},
        {"", "IMG_0001.jpg", "IMG_0001.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(common::JoinPath(c.dir, c.name), c.joined) << c.dir;
}

}  // namespace
}  // namespace quenby::testing
