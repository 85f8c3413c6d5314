/*
 * Sends both streams through one helper that writes by length, so embedded NULs are kept, then
 * flushes so piped output appears promptly.
 */
#include "common/console.h"

#include <cstdio>

namespace quenby::common {
namespace {

void WriteLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void StdConsole::Out(const std::string& line) { WriteLine(stdout, line); }
void StdConsole::Err(const std::string& line) { WriteLine(stderr, line); }

}  // namespace quenby::common
