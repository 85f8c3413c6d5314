#include "common/http/descriptor_limit.h"

namespace quenby::http {

// Winsock has no per-process limit on sockets to raise.
std::size_t RaiseDescriptorLimit() { return 0; }

}  // namespace quenby::http
