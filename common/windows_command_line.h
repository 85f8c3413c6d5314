// A Windows program gets one command line, which its C runtime splits into
// arguments again. Portable, so that the rule is checked on every system.
#pragma once

#include <string>
#include <vector>

namespace quenby::common {

// Quotes each argument so that the C runtime's parser gives it back as it
// was, and joins them with blanks.
std::string WindowsCommandLine(const std::vector<std::string>& args);

}  // namespace quenby::common
