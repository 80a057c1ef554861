#pragma once
#include <string>
#include <vector>

#include "rbr/IRBRGame.h"
#include "rbr/IRBRPlugin.h"
#include "rbr/addresses.h"
#include "script_host.h"

namespace grn {
// A line of text shown for a while during a stage (split times).
struct TimedMessage {
    std::string text;
    float x = 0, y = 0;
    unsigned int lastTime = 0;  // multimedia timer reading (ms) at the last countdown
    float remaining = 0;        // seconds
    int font = 0;
    float r = 0, g = 0, b = 0, a = 0;
};
}  // namespace grn

// The one plug-in object the host drives. Slots 0-8 are the host's; IsReady is
// slot 9, our own. Every host call becomes one protected call of a script
// global; the constructor is the whole start-up.
class GravelrunnerPlugin final : public IRBRPlugin {
public:
    // Start-up against the embedded application; `chunk` replaces it in tests.
    explicit GravelrunnerPlugin(IRBRGame* game);
    GravelrunnerPlugin(IRBRGame* game, const grn::Chunk& chunk);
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

    grn::ScriptHost& script() { return script_; }
    // The plug-in object whose script state L is (native functions act on it).
    static GravelrunnerPlugin* of(lua_State* L);
    IRBRGame* game() const { return game_; }
    std::vector<grn::TimedMessage>& messages() { return messages_; }
    float checkpoint1() const { return checkpoint1_; }
    float checkpoint2() const { return checkpoint2_; }
    float finish() const { return finish_; }
    const char* player() const { return player_; }
    float (&tyreState())[rbr::addr::kTyreStateFloats] { return tyreState_; }
    bool resultsPending() const { return resultsPending_; }
    void setResultsPending(bool v) { resultsPending_ = v; }
    bool online() const { return online_; }

private:
    void start_up(const grn::Chunk& chunk);

    IRBRGame* game_;  // borrowed from the host, never freed
    grn::ScriptHost script_;
    std::vector<grn::TimedMessage> messages_;
    bool ready_ = false;
    float checkpoint1_ = 0.0f, checkpoint2_ = 0.0f, finish_ = 0.0f;
    char player_[32] = {};  // at most 31 characters, always terminated
    float tyreState_[rbr::addr::kTyreStateFloats] = {};
    bool resultsPending_ = false;
    bool online_ = false;
};
