#include <windows.h>

#include "platform/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) grn_library_loaded();
    if (reason == DLL_PROCESS_DETACH) grn_library_unloading();
    return TRUE;
}
