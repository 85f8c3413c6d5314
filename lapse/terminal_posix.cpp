/*
 * True only if isatty accepts descriptor 1; a pipe gives false.
 */
#include "lapse/terminal.h"

#include <unistd.h>

namespace quenby::lapse {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace quenby::lapse
