// The library's entry points: what happens at load, and RBR_CreatePlugin.
#include <cstdint>

#include "export.h"
#include "platform/library_entry.h"
#include "platform/process.h"
#include "plugin.h"
#include "process_state.h"
#include "rbr/addresses.h"

namespace grn {

ProcessState& process() {
    static ProcessState state;
    return state;
}

bool host_build_supported() {
    using namespace rbr::addr;
    const auto* byte = at<const std::uint8_t>(kBuildByte);
    return platform::is_readable(byte, 1) && *byte == kSupportedBuildByte;
}

}  // namespace grn

extern "C" void grn_library_loaded() {
    if (grn::host_build_supported()) grn::process().hostProcessId = platform::current_process_id();
}

extern "C" void grn_library_unloading() {}

extern "C" GRN_EXPORT IRBRPlugin* RBR_CreatePlugin(IRBRGame* game) {
    auto& state = grn::process();
    if (state.hostProcessId == 0) {
        platform::message_box("The Gravelrunner plugin is only compatible with the SSE version of RBR.");
        return nullptr;
    }
    auto* plugin = new GravelrunnerPlugin(game);
    if (!plugin->IsReady()) {
        delete plugin;
        return nullptr;
    }
    state.currentPlugin = plugin;
    return plugin;
}
