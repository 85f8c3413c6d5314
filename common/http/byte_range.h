// A Range header on a file of known length, read as RFC 9110 writes it. A
// single range is served; one that cannot be read, or several at once, is
// ignored, and the whole file goes out as if none had been asked for.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::http {

struct ByteRange {
    enum Kind {
        Whole,          // no usable Range: 200 with every byte
        Part,           // 206 with bytes first..last
        Unsatisfiable,  // 416: no byte of the file is in the range
    };
    Kind kind = Whole;
    std::uint64_t first = 0, last = 0;  // inclusive, within the file
};

ByteRange ReadRange(const std::string& header, std::uint64_t length);

// "bytes 0-99/1234", or "bytes */1234" for an unsatisfiable one.
std::string ContentRange(const ByteRange& range, std::uint64_t length);

}  // namespace quenby::http
