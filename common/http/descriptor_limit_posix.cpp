/*
 * Lifts the soft descriptor limit to the hard one; if that fails, the old limit stays and is
 * reported.
 */
#include "common/http/descriptor_limit.h"

#include <sys/resource.h>

namespace quenby::http {

std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Unlimited is reported as 0, like a failed query.
    if (limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quenby::http
