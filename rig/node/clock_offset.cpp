#include "rig/node/clock_offset.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace quenby::rig::node {

namespace {

// The fields of chronyc's CSV tracking line that are read.
constexpr std::size_t kSystemTime = 4;  // seconds the clock is slow of NTP time (negative: fast)
constexpr std::size_t kLeapStatus = 13;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == '\r' || c == '\n') break;
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

}  // namespace

std::optional<double> ParseChronyTracking(const std::string& line) {
    std::vector<std::string> fields = Fields(line);
    if (fields.size() <= kLeapStatus) return std::nullopt;
    if (fields[kLeapStatus] == "Not synchronised") return std::nullopt;
    const std::string& text = fields[kSystemTime];
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double slowSeconds = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(slowSeconds)) return std::nullopt;
    // chrony says how much the clock is slow; a node says how far it is ahead.
    return -slowSeconds * 1000.0 + 0.0;
}

bool ClockSuspect(const std::optional<double>& offsetMs, double toleranceMs) {
    return offsetMs && std::fabs(*offsetMs) > toleranceMs;
}

}  // namespace quenby::rig::node
