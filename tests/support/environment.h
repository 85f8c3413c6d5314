// Changing this process's environment, which the programs it starts inherit.
#pragma once

namespace quenby::testing {

void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

}  // namespace quenby::testing
