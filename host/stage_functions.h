#pragma once
// Script functions that steer the host around a stage.
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

namespace grn {

// Checked, registered with the file functions.
int l_setdamage(lua_State* L);
int l_gettime(lua_State* L);

// Unchecked (the remaining group): missing numbers read as 0, missing flags as false.
int l_StartStage(lua_State* L);
int l_setgasketfix(lua_State* L);
int l_setsafemode(lua_State* L);
int l_settyredamage(lua_State* L);
int l_quitplugin(lua_State* L);
int l_setreplayname(lua_State* L);
int l_addmultimsg(lua_State* L);
int l_gettyredata(lua_State* L);
int l_settyredata(lua_State* L);

// Tyre data text: Base64 of 32 bytes, byte i = value i * 128 truncated, low 8
// bits kept; read back as byte / 128. Values 0 to 1.9921875 survive in steps of 1/128.
std::string tyre_data_text(const float (&values)[32]);
// Sets the values the text holds bytes for; a short text leaves the rest as they were.
void read_tyre_data_text(std::string_view text, float (&values)[32]);

// The replay name as stored: the first 255 characters, with the characters
// that cannot be in a file name replaced by "_".
std::string sanitized_replay_name(const char* name);

}  // namespace grn
