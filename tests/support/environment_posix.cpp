/*
 * Both calls change this process's own environment; setenv's last argument overwrites an existing
 * value.
 */
#include "tests/support/environment.h"

#include <cstdlib>

namespace quenby::testing {

void SetEnv(const char* name, const char* value) { setenv(name, value, 1); }

void UnsetEnv(const char* name) { unsetenv(name); }

}  // namespace quenby::testing
