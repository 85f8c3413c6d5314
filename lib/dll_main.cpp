// The library keeps no state: loading and unloading have nothing to do.
#include "base/win32.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
