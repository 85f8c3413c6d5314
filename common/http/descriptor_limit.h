// How many descriptors (sockets) the process may hold. Each connection
// costs one and no thread, so the soft limit, often 1024, would bound the
// server long before its memory does.
#pragma once

#include <cstddef>

namespace quenby::http {

// Raises the soft limit to the hard one where the system has such limits;
// the limit now in force, or 0 where there is none to tell (Windows).
std::size_t RaiseDescriptorLimit();

}  // namespace quenby::http
