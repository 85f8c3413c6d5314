#include "common/windows_command_line.h"

namespace quenby::common {
namespace {

void AppendQuoted(std::string& line, const std::string& arg) {
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and one more
        // escapes the quote itself.
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        AppendQuoted(line, arg);
    }
    return line;
}

}  // namespace quenby::common
