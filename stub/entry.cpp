// The update loader's entry points.
#include "export.h"
#include "loader.h"
#include "platform/library_entry.h"

extern "C" void grn_library_loaded() { grn::stub::library_loaded(); }

extern "C" void grn_library_unloading() { grn::stub::library_unloading(); }

extern "C" GRN_EXPORT IRBRPlugin* RBR_CreatePlugin(IRBRGame* game) { return grn::stub::create_plugin(game); }
