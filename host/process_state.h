#pragma once
// State shared by the whole library, one set per loaded copy: the host bridge's
// parts meet here rather than through globals scattered over files.
class GravelrunnerPlugin;
class IRBRGame;

namespace grn {

struct ProcessState {
    // Recorded at load, and only for the supported host build; 0 means incompatible.
    unsigned long hostProcessId = 0;
    GravelrunnerPlugin* currentPlugin = nullptr;
    IRBRGame* game = nullptr;
};

ProcessState& process();

// The load-time check: true when the host build byte is readable and marks the
// supported build.
bool host_build_supported();

}  // namespace grn
