// The library's entry points: what happens at load, and RBR_CreatePlugin.
#include <new>

#include "export.h"
#include "platform/library_entry.h"
#include "platform/process.h"
#include "plugin.h"
#include "process_state.h"
#include "window_hook.h"

extern "C" void grn_library_loaded() {
    if (grn::host_build_supported()) grn::process().hostProcessId = platform::current_process_id();
}

extern "C" void grn_library_unloading() { grn::stop_window_hook_thread(); }

extern "C" GRN_EXPORT IRBRPlugin* RBR_CreatePlugin(IRBRGame* game) {
    auto& state = grn::process();
    if (state.hostProcessId == 0) {
        platform::message_box("The Gravelrunner plugin is only compatible with the SSE version of RBR.");
        return nullptr;
    }
    GravelrunnerPlugin* plugin = nullptr;
    try {
        plugin = new GravelrunnerPlugin(game);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the host carries on without us
    }
    if (!plugin->IsReady()) {
        // The service names a newer plug-in; the loader takes null as the sign to update.
        delete plugin;
        return nullptr;
    }
    if (!state.windowSubclassed) grn::start_window_hook_thread();
    state.currentPlugin = plugin;
    return plugin;
}
