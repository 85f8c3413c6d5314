/*
 * Turns a walked command line into the text for each stream and an exit status, then writes it.
 * Answer only builds the Outcome; WriteOutcome prints it, standard output first, and settles the
 * final status.
 */
#include "common/program_outcome.h"

#include <cstdio>

namespace quenby::common {
namespace {

bool Write(std::FILE* stream, const std::string& text) {
    if (text.empty()) return true;
    bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // A full disk may show only when the buffer is flushed, so fwrite's count alone is not enough.
    // The flush stands first so that it runs even after a short write.
    return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

}  // namespace

std::string UsageErrorText(const std::string& program, const std::string& what) {
    return program + ": " + OnOneLine(what) + "\nTry '" + program + " --help' for more information.\n";
}

Outcome Answer(const ProgramWords& program, const Walked& line) {
    switch (line.what) {
        case Walked::Help: return {0, program.usage, ""};
        case Walked::Version: return {0, program.name + " " + program.version + "\n", ""};
        case Walked::Bad: return {kUsageStatus, "", UsageErrorText(program.name, line.error)};
        case Walked::Run: break;
    }
    // Reached for Walked::Run, which the caller is expected to handle itself; it gets status 64.
    return {kUsageStatus, "", UsageErrorText(program.name, "internal error: nothing to answer")};
}

int WriteOutcome(const std::string& program, const Outcome& outcome) {
    bool written = Write(stdout, outcome.out);
    Write(stderr, outcome.err);
    if (!written) {
        Write(stderr, program + ": cannot write to standard output\n");
        if (outcome.status == 0) return kOutputLostStatus;
    }
    return outcome.status;
}

}  // namespace quenby::common
