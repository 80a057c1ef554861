#pragma once
// State shared by the whole library, one set per loaded copy. The host bridge's
// pieces (entry, dispatch, key hook, stage control, overlays) meet here rather
// than through globals scattered over files. Everything is touched on the
// host's thread only, except the window fields, which the window-hook thread
// sets once (hence atomics).
#include <atomic>
#include <string>

class GravelrunnerPlugin;
class IRBRGame;

namespace grn {

struct ProcessState {
    // Recorded at load, and only for the supported host build; 0 means incompatible.
    unsigned long hostProcessId = 0;
    GravelrunnerPlugin* currentPlugin = nullptr;
    IRBRGame* game = nullptr;

    bool menuActive = false;  // set by DrawFrontEnd, cleared by quitplugin
    bool inStage = false;     // set by StageStarted and the frame hook, cleared by DrawFrontEnd

    std::atomic<bool> windowSubclassed{false};
    std::atomic<void*> previousWindowProc{nullptr};
    std::atomic<void*> window{nullptr};

    int overlayMode = 0;        // 0 none, 1 cylinder damage, 2 tyre wear, 3 none; F1 advances it
    int damageModel = 0;        // the last setdamage
    bool gasketFix = false;
    bool tyreDamage = true;
    std::string replayName;     // at most 255 characters
};

ProcessState& process();

// The load-time check: true when the host build byte is readable and marks the
// supported build.
bool host_build_supported();

}  // namespace grn
