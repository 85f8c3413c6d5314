// quenby-lapse's command line: the run's options (common/lapse/lapse_options.h)
// as written there.
#pragma once

#include "common/lapse/lapse_options.h"

#include <string>
#include <vector>

namespace quenby::lapse {

struct ParsedLine {
    enum What { Run, Help, Version, Bad } what = Run;
    Options options;
    std::string error;  // for Bad: what is wrong, in one line
};

ParsedLine ParseOptions(const std::vector<std::string>& args);

std::string Usage();

// Standard output could not be written (EX_IOERR as well): the run ended
// after the frame under way.
inline constexpr int kExitOutputLost = 74;

}  // namespace quenby::lapse
