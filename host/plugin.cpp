/*
 * Turns the host's calls into events for the script and keeps what later calls need. Start-up
 * settles the version question first, then builds the script, so an object refused by the version
 * gate has no script state and its events do nothing. Stage events also move tyre state between
 * the car and this object, and results are stored before the script hears of them. Flags that
 * outlive one call sit in the process state, which start-up partly resets.
 */
#include "plugin.h"

#include <cstring>
#include <new>

#include "overlays.h"
#include "process_state.h"
#include "service_link.h"
#include "stage_control.h"
#include "version.h"

namespace {
constexpr char kRegistryKey[] = "gravelrunner.plugin";
}

// Gives null when the entry was never stored, because lua_touserdata answers null for nil. The pop
// leaves the caller's stack as it was.
GravelrunnerPlugin* GravelrunnerPlugin::of(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey);
    auto* plugin = static_cast<GravelrunnerPlugin*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return plugin;
}

GravelrunnerPlugin::GravelrunnerPlugin(IRBRGame* game) : GravelrunnerPlugin(game, grn::embedded_chunk()) {}

GravelrunnerPlugin::GravelrunnerPlugin(IRBRGame* game, const grn::Chunk& chunk) : game_(game) {
    start_up(chunk);
}

void GravelrunnerPlugin::start_up(const grn::Chunk& chunk) {
    auto& state = grn::process();
    state.game = game_;
    ready_ = false;
    resultsPending_ = false;
    state.replayName.clear();

    grn::apply_redirect_files();
    std::string body;
    online_ = grn::fetch_version_file(body);
    // An accepted reply with an empty body names no version: nothing to compare.
    if (online_ && !body.empty()) {
        const grn::Version remote = grn::parse_version(body);
        // Leaves ready_ false, so IsReady reports the refusal.
        if (!grn::version_gate_passes(grn::kOwnVersion, remote)) return;  // the loader updates us
    }

    // Each step allocates inside a protected call; a state that cannot even
    // remember its plug-in is given up, and the plug-in runs without a script.
    const auto remember_plugin = [](lua_State* L) {
        // Argument 1 is the light userdata that lua_cpcall makes from `this`.
        lua_pushvalue(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
        return 0;
    };
    if (script_.create() && !script_.protect(remember_plugin, this)) script_.close();
    if (script_.state()) {
        // The order matters: the chunk has to define _SETGAME before set_game looks it up, and the
        // game is handed over before the first event.
        script_.run_chunk(chunk);
        script_.set_game(game_);
        if (online_)
            script_.call_handler("preload", [](lua_State* L) {
                lua_pushboolean(L, 0);
                return 1;
            });
        else
            script_.call_handler("disable_net");
    }
    // Reached without a script too; only the version gate keeps an object from being ready.
    ready_ = true;
}

GravelrunnerPlugin::~GravelrunnerPlugin() {
    auto& state = grn::process();
    // Another object may have become the current one by now, and its entry must survive this
    // destructor.
    if (state.currentPlugin == this) state.currentPlugin = nullptr;
}

void* GravelrunnerPlugin::DeleteWithFlags(unsigned int flags) {
    // Bit 0 asks for the memory to be freed, as the host's compiler encodes it.
    if (flags & 1u) {
        delete this;
        return this;
    }
    // Ends the members, the Lua state included, but leaves the storage to the caller: flags 0 or 2
    // come here, 1 or 3 free it.
    this->~GravelrunnerPlugin();
    return this;
}

const char* GravelrunnerPlugin::GetPluginName() { return "Gravelrunner"; }

bool GravelrunnerPlugin::IsReady() { return ready_; }

void GravelrunnerPlugin::DrawFrontEnd() {
    auto& state = grn::process();
    state.inStage = false;
    state.menuActive = true;
    script_.call_handler("_DRAW_FRONTEND");
}

void GravelrunnerPlugin::FrontEndEvent(char key, bool up, bool down, bool left, bool right, bool select) {
    script_.call_handler("_FRONTEND_EVENT", [&](lua_State* L) {
        // The host's characters are signed: code 200 reaches the script as -56.
        lua_pushnumber(L, static_cast<signed char>(key));
        lua_pushboolean(L, up);
        lua_pushboolean(L, down);
        lua_pushboolean(L, left);
        lua_pushboolean(L, right);
        lua_pushboolean(L, select);
        return 6;
    });
}

void GravelrunnerPlugin::TickFrontEnd(float elapsed) {
    script_.call_handler("_TICK_FRONTEND", [&](lua_State* L) {
        lua_pushnumber(L, elapsed);
        return 1;
    });
}

void GravelrunnerPlugin::StageStarted(int map, const char* player, bool falseStart) {
    auto& state = grn::process();
    resultsPending_ = true;
    state.inStage = true;
    script_.call_handler("_STAGE_STARTED", [&](lua_State* L) {
        lua_pushnumber(L, map);
        // lua_pushstring would turn a null into nil; the empty string keeps the argument a string.
        lua_pushstring(L, player ? player : "");
        lua_pushboolean(L, falseStart);
        return 3;
    });
    // Comes after the handler, and runs even when there is no script or the handler failed.
    grn::stage::carry_tyre_state_into_car(*this);
}

void GravelrunnerPlugin::HandleResult(float checkpoint1, float checkpoint2, float finish, const char* player) {
    checkpoint1_ = checkpoint1;
    checkpoint2_ = checkpoint2;
    finish_ = finish;
    // strncpy adds no terminator when the name fills the space, hence the next line. A
    // 40-character name keeps its first 31 here, while the script gets all 40.
    std::strncpy(player_, player ? player : "", sizeof player_ - 1);
    player_[sizeof player_ - 1] = '\0';
    grn::stage::keep_tyre_state_from_car(*this);
    script_.call_handler("_HANDLE_RESULT", [&](lua_State* L) {
        lua_pushnumber(L, checkpoint1);
        lua_pushnumber(L, checkpoint2);
        lua_pushnumber(L, finish);
        lua_pushstring(L, player ? player : "");
        return 4;
    });
    // Any other finish leaves the saving to DrawResults.
    if (finish == 0.0f) grn::stage::save_replay_if_pending(*this);
}

void GravelrunnerPlugin::CheckPoint(float time, int checkpointId, const char* player) {
    script_.call_handler("_CHECKPOINT", [&](lua_State* L) {
        lua_pushnumber(L, time);
        lua_pushnumber(L, checkpointId);
        lua_pushstring(L, player ? player : "");
        return 3;
    });
}

void GravelrunnerPlugin::DrawResults() {
    // A host call: a failed allocation costs the text, never the game, and
    // the replay is still saved.
    try {
        grn::draw_results_text(*this);
    } catch (const std::bad_alloc&) {
    }
    grn::stage::save_replay_if_pending(*this);
}
