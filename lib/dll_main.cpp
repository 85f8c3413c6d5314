// The library keeps no state: loading and unloading have nothing to do.
#include "platform/win32/win32.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
