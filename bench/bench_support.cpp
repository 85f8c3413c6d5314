/*
 * Copies each median aggregate into a map on its way to the console.
 */
#include "bench/bench_support.h"

namespace quenby::bench {

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            // Built from these two parts, the key leaves out suffixes such as the repetition
            // count: "broadcast" with argument 9 gives "broadcast/9".
            const auto& name = run.run_name;
            medians[name.function_name + (name.args.empty() ? "" : "/" + name.args)] = run.GetAdjustedRealTime();
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

}  // namespace quenby::bench
