#include "platform/library_entry.h"

// The Linux stand-in for DllMain's process attach and detach.
__attribute__((constructor)) static void grn_on_load() { grn_library_loaded(); }
__attribute__((destructor)) static void grn_on_unload() { grn_library_unloading(); }
