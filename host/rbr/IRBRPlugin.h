#pragma once
// The host's plug-in interface as the host calls it, slot by slot.
//
// Slot 0 is the one "scalar deleting destructor" entry the host's compiler lays
// out: a function taking delete flags (bit 0 = free the memory) and returning
// the object. It is declared as an ordinary virtual function on purpose: a C++
// virtual destructor makes g++ emit two slots (complete and deleting), which
// would shift every later slot by one and break the host's calls.
#include "rbr/calling.h"

class IRBRPlugin {
public:
    virtual void* RBR_THISCALL DeleteWithFlags(unsigned int flags) = 0;               // slot 0
    virtual const char* RBR_THISCALL GetPluginName() = 0;                           // slot 1
    virtual void RBR_THISCALL DrawFrontEnd() = 0;                                   // slot 2
    virtual void RBR_THISCALL DrawResults() = 0;                                    // slot 3
    virtual void RBR_THISCALL FrontEndEvent(char key, bool up, bool down, bool left, bool right,
                                            bool select) = 0;                       // slot 4
    virtual void RBR_THISCALL TickFrontEnd(float elapsed) = 0;                      // slot 5
    virtual void RBR_THISCALL StageStarted(int map, const char* player, bool falseStart) = 0;  // slot 6
    virtual void RBR_THISCALL HandleResult(float checkpoint1, float checkpoint2, float finish,
                                           const char* player) = 0;                 // slot 7
    virtual void RBR_THISCALL CheckPoint(float time, int checkpointId, const char* player) = 0;  // slot 8

protected:
    ~IRBRPlugin() = default;
};

namespace rbr::plugin_slot {
enum : int {
    Delete, GetPluginName, DrawFrontEnd, DrawResults, FrontEndEvent, TickFrontEnd, StageStarted,
    HandleResult, CheckPoint,
    IsReady,  // our own addition after the host's eight operations
    Count
};
}

// The only export: caller-cleans (cdecl), undecorated name.
class IRBRGame;
extern "C" typedef IRBRPlugin* RBR_CreatePlugin_fn(IRBRGame* game);
