#pragma once
// The update loader: loads the main plug-in from the game folder (the folder
// above the loader's own) when the signature beside it verifies, and hands
// the host's call through; when that fails, downloads a new main plug-in
// behind a progress dialog, checks its signature, role and version, puts it
// in place and tries again.
#include "rbr/IRBRGame.h"
#include "rbr/IRBRPlugin.h"

namespace grn::stub {

// Library load: the host check, and the progress bar's class.
void library_loaded();
// Library unload: the main plug-in's module goes.
void library_unloading();

// The test build's: total time limits of the package and signature fetches,
// in milliseconds, before the first fetch.
void set_total_limits_for_test(int packageMs, int signatureMs);

// RBR_CreatePlugin: the main plug-in's object, or null (after a message).
IRBRPlugin* create_plugin(IRBRGame* game);

}  // namespace grn::stub
