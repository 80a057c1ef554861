#pragma once
extern "C" {
#include <lua.h>
}

namespace grn {

int l_quitplugin(lua_State* L);

}  // namespace grn
