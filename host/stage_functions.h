#pragma once
// Script functions that steer the host around a stage.
#include <string>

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

// The replay name as stored: the first 255 characters, with the characters
// that cannot be in a file name replaced by "_".
std::string sanitized_replay_name(const char* name);

}  // namespace grn
