#pragma once
// The script's file and archive functions.
extern "C" {
#include <lua.h>
}

namespace grn::files {

// Sets the globals mkpath, unzip, findfirstfile, findnextfile, deltree,
// zip_open, zip_addfile, zip_close, zip_dir, setdamage, gettime, copy_dir,
// CopyFile, DeleteFile, is_dir, is_file, replace_file, flush_to_disk,
// is_device_name, in this order. `setdamage` and
// `gettime` belong to stage control and are registered here because the
// script host registers them in this step; both must be functions.
void register_files(lua_State* L, lua_CFunction setdamage, lua_CFunction gettime);

// remove_RO (path): registered with the unchecked functions; no result.
int l_remove_RO(lua_State* L);

}  // namespace grn::files
