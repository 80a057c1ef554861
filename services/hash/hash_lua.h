#pragma once
// The script's hashing functions.
extern "C" {
#include <lua.h>
}

namespace grn::hash {

// Sets the globals hash_begin, hash_addfile, hash_addfileinzip,
// hash_addstring, hash_end, mhashstring, in this order. They share one MD5
// accumulator for the whole plug-in, mhashstring included: a script that
// interleaves two digests mixes them.
void register_hash(lua_State* L);

}  // namespace grn::hash
