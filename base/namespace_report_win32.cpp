// The Windows look: the block and the windows are the session's own, so
// the report names the session; it finds the block by opening it for
// reading only (which creates nothing) and lists the top-level windows of
// this backend's own class. Any other program's window may be the host,
// and nothing tells it apart, so that list is never complete.
#include "base/namespace_report.h"
#include "base/receiver_class.h"
#include "base/scoped_handle.h"
#include "base/win32.h"

#include <algorithm>
#include <cstring>

namespace quenby::base {
namespace {

BOOL CALLBACK CollectReceiver(HWND hwnd, LPARAM found) {
    char name[64];
    if (GetClassNameA(hwnd, name, sizeof name) > 0 && std::strcmp(name, win32::kReceiverClassName) == 0) {
        auto* windows = reinterpret_cast<std::vector<WindowHandle>*>(found);
        windows->push_back(NarrowHandle(reinterpret_cast<std::intptr_t>(hwnd)));
    }
    return TRUE;
}

}  // namespace

NamespaceReport InspectNamespace(const char* blockName, std::uint32_t) {
    NamespaceReport report;
    report.blockName = blockName;
    DWORD session = 0;
    report.where = ProcessIdToSessionId(GetCurrentProcessId(), &session)
                       ? "Windows session " + std::to_string(session)
                       : std::string("this Windows session");
    report.why = "named objects and windows belong to the session (XDG_RUNTIME_DIR plays no part)";
    report.exists = true;
    report.state = "session-wide: every program of the session shares it";
    EnumWindows(CollectReceiver, reinterpret_cast<LPARAM>(&report.windows));
    std::sort(report.windows.begin(), report.windows.end());
    report.windowsNote = "only windows of quenby-host's class " + std::string(win32::kReceiverClassName) +
                         " are listed; another host's cannot be told from other programs' windows";
    win32::ScopedHandle block(OpenFileMappingA(FILE_MAP_READ, FALSE, blockName));
    if (block.valid()) {
        report.blockExists = true;
        report.block = "exists, so some program holds it";
    }
    return report;
}

}  // namespace quenby::base
