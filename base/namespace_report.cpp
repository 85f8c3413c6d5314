// The report in words, the same for both backends.
#include "base/namespace_report.h"

#include <cstdio>

namespace quenby::base {
namespace {

// A few windows by name, the rest counted: a namespace may hold thousands
// of dead windows' leftovers, and the report is read a line a fact.
constexpr std::size_t kWindowsNamed = 4;

std::string HandleList(const NamespaceReport& report) {
    std::string list;
    for (std::size_t i = 0; i < report.windows.size(); ++i) {
        if (i == kWindowsNamed) return list + " and " + std::to_string(report.windows.size() - i) + " more";
        const WindowHandle handle = report.windows[i];
        if (!list.empty()) list += ", ";
        list += HandleText(handle);
        for (WindowHandle marked : report.hung) {
            if (marked == handle) list += " (marked hung)";
        }
    }
    return list;
}

}  // namespace

std::string HandleText(WindowHandle handle) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(handle));
    return text;
}

std::vector<std::string> WhereLookedLines(const NamespaceReport& report) {
    std::vector<std::string> lines{"looked for the host in " + report.where + " because " + report.why};
    if (!report.refused.empty()) {
        lines.push_back(report.where + " cannot be used: " + report.refused);
    } else if (report.windowsComplete) {
        lines.push_back(report.windows.empty() ? std::string("found no window there")
                                               : "found " + std::to_string(report.windows.size()) +
                                                     " window(s) there: " + HandleList(report));
    }
    return lines;
}

std::vector<std::string> ReportLines(const NamespaceReport& report) {
    std::vector<std::string> lines{"namespace: " + report.where, "why: " + report.why};
    lines.push_back("state: " + (report.refused.empty() ? report.state : "cannot be used: " + report.refused));
    std::string windows = "windows: " + (report.windows.empty() ? std::string("none") : HandleList(report));
    if (!report.windowsNote.empty()) windows += " (" + report.windowsNote + ")";
    lines.push_back(windows);
    lines.push_back("block " + report.blockName + ": " +
                    (report.blockExists ? report.block : std::string("does not exist")));
    return lines;
}

}  // namespace quenby::base
