/*
 * Compares with 0 because _isatty promises only some nonzero value.
 */
#include "lapse/terminal.h"

#include <cstdio>
#include <io.h>

namespace quenby::lapse {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace quenby::lapse
