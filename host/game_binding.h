#pragma once
// The host's game interface as scripts see it: the class IRBRGame with the
// host's constants and its fourteen drawing and game methods, and the global
// GetIGame. Scripts keep the object (handed to _SETGAME) in IGame and draw the
// plug-in's pages through it.
extern "C" {
#include <lua.h>
}

class IRBRGame;

// Registers the class IRBRGame and GetIGame in the global table (the second
// registration step, after the standard libraries). GetIGame returns the
// process-wide game interface, grn::process().game, or nil.
void register_game_binding(lua_State* L);

// Pushes `game` as an object of class IRBRGame (nil for a null game). The same
// game pushed twice is the same script value.
void push_game(lua_State* L, IRBRGame* game);
