#include "tool/startup.h"

#include "platform/win32/win32.h"

namespace quenby::tool {
namespace {

bool Usable(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool StartUp() { return Usable(STD_OUTPUT_HANDLE) && Usable(STD_ERROR_HANDLE); }

}  // namespace quenby::tool
