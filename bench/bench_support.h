// The table of medians the benchmark program prints at its end.
#pragma once

#include "bench/host_process.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quenby::bench {

// Keeps the median of every benchmark run with repetitions.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Per iteration, in the benchmark's unit, by run name.
    std::map<std::string, double> medians;
};

}  // namespace quenby::bench
