// Script functions that steer the host around a stage. setdamage and gettime
// check their arguments like the other checked families; the rest check
// nothing, as the application has always called them.
#include "stage_functions.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "encoding/base64.h"
#include "frame_hook.h"
#include "overlays.h"
#include "luabind.h"
#include "plugin.h"
#include "process_state.h"
#include "rbr/addresses.h"

namespace grn {

namespace {

void write_cell(rbr::addr::Address cell, int value) { std::memcpy(reinterpret_cast<void*>(cell), &value, sizeof value); }

int arg_int(lua_State* L, int i) { return luabind::to_int(L, i, 0); }
float arg_float(lua_State* L, int i) { return luabind::to_float(L, i, 0.0f); }
bool arg_flag(lua_State* L, int i) { return luabind::to_boolean(L, i, false); }
const char* arg_text(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : nullptr; }

}  // namespace

int l_setdamage(lua_State* L) {
    luabind::check_args(L, "setdamage", "n");
    const int damage = luabind::to_int(L, 1, 0);
    process().damageModel = damage;
    write_cell(rbr::addr::kDamageModel, damage);
    return 0;
}

int l_gettime(lua_State* L) {
    luabind::check_args(L, "gettime", "");
    lua_pushnumber(L, static_cast<lua_Number>(std::time(nullptr)));
    return 1;
}

RBR_CALLS_HOST int l_StartStage(lua_State* L) {
    using namespace rbr::addr;
    const int map = arg_int(L, 1), car = arg_int(L, 2), weather = arg_int(L, 3);
    const int wetness = arg_int(L, 4), wear = arg_int(L, 5), tyre = arg_int(L, 6);
    const int damage = arg_int(L, 7), gearbox = arg_int(L, 8);
    const char* setup = arg_text(L, 9);
    // The host's StartGame knows nothing of these: they go straight into its
    // memory, around the call, where it reads them.
    write_cell(kDamageModel, damage);
    write_cell(kGearbox, gearbox);
    auto& state = process();
    if (state.game) state.game->StartGame(map, car, weather, tyre, setup ? setup : "");
    write_cell(kSurfaceWetness, wetness);
    write_cell(kSurfaceWear, wear);
    install_frame_hook(state.hostProcessId);
    return 0;
}

int l_setgasketfix(lua_State* L) {
    process().gasketFix = arg_flag(L, 1);
    return 0;
}

// Kept for the application, which calls it before every stage; it has no effect.
int l_setsafemode(lua_State*) { return 0; }

int l_settyredamage(lua_State* L) {
    process().tyreDamage = arg_flag(L, 1);
    return 0;
}

int l_quitplugin(lua_State*) {
    // The player left our menu: keys and stage frames belong to the host again
    // until our page is drawn next.
    process().menuActive = false;
    return 0;
}

std::string sanitized_replay_name(const char* name) {
    std::string out(name ? name : "");
    if (out.size() > 255) out.resize(255);
    // Besides the characters the game's own names avoid, the ones Windows
    // refuses in a file name: "|" and the control characters (a player named
    // "Ann|B" would otherwise never get a replay).
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((std::strchr(". \\/:\"?*%'><|", c) && c != '\0') || u < 0x20 || u == 0x7F) c = '_';
    }
    return out;
}

int l_setreplayname(lua_State* L) {
    process().replayName = sanitized_replay_name(arg_text(L, 1));
    return 0;
}

int l_addmultimsg(lua_State* L) {
    GravelrunnerPlugin* plugin = GravelrunnerPlugin::of(L);
    if (!plugin) return 0;
    TimedMessage m;
    const char* text = arg_text(L, 1);
    m.text = text ? text : "";
    m.remaining = arg_float(L, 2);
    m.x = arg_float(L, 3);
    m.y = arg_float(L, 4);
    m.font = arg_int(L, 5);
    m.r = arg_float(L, 6);
    m.g = arg_float(L, 7);
    m.b = arg_float(L, 8);
    m.a = arg_float(L, 9);
    m.lastTime = clock_ms();
    plugin->messages().push_back(std::move(m));
    return 0;
}

std::string tyre_data_text(const float (&values)[32]) {
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i) {
        // Truncated toward zero, then only the low 8 bits: 2.0 wraps to 0.
        const double scaled = static_cast<double>(values[i]) * 128.0;
        const long long whole = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18 ? static_cast<long long>(scaled) : 0;
        bytes[i] = static_cast<unsigned char>(whole & 0xFF);
    }
    return encoding::base64_encode(bytes, sizeof bytes);
}

void read_tyre_data_text(std::string_view text, float (&values)[32]) {
    const std::string bytes = encoding::base64_decode(text);
    const std::size_t n = bytes.size() < 32 ? bytes.size() : 32;
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<unsigned char>(bytes[i]) / 128.0f;
}

int l_gettyredata(lua_State* L) {
    GravelrunnerPlugin* plugin = GravelrunnerPlugin::of(L);
    if (!plugin) return 0;
    luabind::push_bytes(L, tyre_data_text(plugin->tyreState()));
    return 1;
}

int l_settyredata(lua_State* L) {
    GravelrunnerPlugin* plugin = GravelrunnerPlugin::of(L);
    const char* text = arg_text(L, 1);
    if (!plugin || !text) return 0;
    read_tyre_data_text(text, plugin->tyreState());
    return 0;
}

}  // namespace grn
