#pragma once
#include "rbr/IRBRGame.h"
#include "rbr/IRBRPlugin.h"

// The one plug-in object the host drives. Slots 0-8 are the host's; IsReady is
// slot 9, our own.
class GravelrunnerPlugin final : public IRBRPlugin {
public:
    explicit GravelrunnerPlugin(IRBRGame* game);
    ~GravelrunnerPlugin();
    GravelrunnerPlugin(const GravelrunnerPlugin&) = delete;
    GravelrunnerPlugin& operator=(const GravelrunnerPlugin&) = delete;

    void* RBR_THISCALL DeleteWithFlags(unsigned int flags) override;
    const char* RBR_THISCALL GetPluginName() override;
    void RBR_THISCALL DrawFrontEnd() override;
    void RBR_THISCALL DrawResults() override;
    void RBR_THISCALL FrontEndEvent(char key, bool up, bool down, bool left, bool right, bool select) override;
    void RBR_THISCALL TickFrontEnd(float elapsed) override;
    void RBR_THISCALL StageStarted(int map, const char* player, bool falseStart) override;
    void RBR_THISCALL HandleResult(float checkpoint1, float checkpoint2, float finish, const char* player) override;
    void RBR_THISCALL CheckPoint(float time, int checkpointId, const char* player) override;
    virtual bool RBR_THISCALL IsReady();

private:
    IRBRGame* game_;  // borrowed from the host, never freed
    bool ready_ = false;
};
