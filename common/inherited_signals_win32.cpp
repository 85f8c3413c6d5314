/*
 * Gives empty lists, so WasIgnored answers false for every signal.
 */
#include "common/inherited_signals.h"

namespace quenby::common {

InheritedSignals InheritedSignals::OfThisProcess() { return {}; }

}  // namespace quenby::common
