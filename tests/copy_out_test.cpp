/*
 * Checks a bounded text copy by surrounding its buffers with marker bytes. The cases cover cutting
 * and filling with NUL, arguments that must leave the buffer alone, and a source field without a
 * terminator.
 */
#include "lib/copy_out.h"
#include "lib/host_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quenby {
namespace {

struct CopyCase {
    std::string text;
    std::int32_t length;
    std::string expected;
};

TEST(CopyOut, CutsAndFillsWithNul) {
    // The length includes the terminator: "hello" fits in 6 bytes, while 5 leave room for "hell"
    // and 1 for the NUL alone.
    const CopyCase cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},       {"", 8, ""},           {"hello", 2, "h"},
    };
    for (const CopyCase& c : cases) {
        char field[kTextSize] = {};
        std::memcpy(field, c.text.c_str(), c.text.size() + 1);
        // Four marker bytes follow the permitted length, so a write past it lands in memory the
        // test owns and can inspect.
        std::vector<char> buffer(static_cast<std::size_t>(c.length) + 4, 'x');
        CopyOut(field, kTextSize, buffer.data(), c.length);
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.text << " into " << c.length;
        for (std::int32_t i = static_cast<std::int32_t>(c.expected.size()); i < c.length; ++i) {
            EXPECT_EQ(buffer[static_cast<std::size_t>(i)], '\0') << "byte " << i;
        }
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.length)], 'x') << "wrote past the length";
    }
}

TEST(CopyOut, NothingForNullBufferOrNonPositiveLength) {
    char field[kTextSize] = "abc";
    char buffer[4] = {'x', 'x', 'x', 'x'};
    CopyOut(field, kTextSize, buffer, 0);
    CopyOut(field, kTextSize, buffer, -1);
    CopyOut(field, kTextSize, nullptr, 4);
    CopyOut(nullptr, kTextSize, buffer, 4);
    // All four markers must survive the four calls.
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

TEST(CopyOut, UnterminatedTextStopsAtTheFieldsEnd) {
    // The field sits inside a larger block whose bytes after it are not NUL.
    std::vector<char> block(kTextSize + 64, 'T');
    std::vector<char> buffer(kTextSize + 32, 'x');
    CopyOut(block.data(), kTextSize, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    // Exactly the field's bytes are copied although the buffer has 32 more; a read past the field
    // would pick up further T characters and lengthen the text.
    EXPECT_EQ(std::strlen(buffer.data()), kTextSize);
    EXPECT_EQ(buffer.back(), '\0');
}

}  // namespace
}  // namespace quenby
