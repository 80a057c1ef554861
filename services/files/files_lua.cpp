// Every function checks its arguments first (the binding's "#ferror in
// function '<name>'." on a mismatch) and reports file-system failures by its
// result only.
#include "files/files_lua.h"

extern "C" {
#include <lauxlib.h>
}

#include "files/files.h"
#include "files/unzip.h"
#include "files/zip_writer.h"
#include "luabind/luabind.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

// The one directory search of findfirstfile / findnextfile.
platform::fs::Search& directory_search() {
    static platform::fs::Search search;
    return search;
}

ZipTable& open_archives() {
    static ZipTable table;
    return table;
}

// The checks let through strings, numbers and nil; nil reads as the empty text.
std::string string_arg(lua_State* L, int index) {
    const char* text = luabind::to_string(L, index, "");
    return text ? text : "";
}
int int_arg(lua_State* L, int index, double def = 0) { return static_cast<int>(luabind::to_number(L, index, def)); }

bool strings_then_end(lua_State* L, int count, luabind::Error* err) {
    for (int i = 1; i <= count; ++i)
        if (!luabind::is_string(L, i, false, err)) return false;
    return luabind::is_noobj(L, count + 1, err);
}

int push_name(lua_State* L, const platform::fs::Search& search) {
    if (search.is_open())
        lua_pushstring(L, search.name().c_str());
    else
        lua_pushnil(L);
    return 1;
}

int l_mkpath(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "mkpath", &err);
    lua_pushnumber(L, mkpath(string_arg(L, 1)));
    return 1;
}

int l_unzip(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_string(L, 1, false, &err) || !luabind::is_boolean(L, 2, false, &err) ||
        !luabind::is_noobj(L, 3, &err))
        return luabind::arg_error(L, "unzip", &err);
    lua_pushnumber(L, unzip(string_arg(L, 1), luabind::to_boolean(L, 2, false)));
    return 1;
}

int l_findfirstfile(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "findfirstfile", &err);
    platform::fs::Search& search = directory_search();
    search.start(string_arg(L, 1));
    return push_name(L, search);
}

int l_findnextfile(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_noobj(L, 1, &err)) return luabind::arg_error(L, "findnextfile", &err);
    platform::fs::Search& search = directory_search();
    search.next();
    return push_name(L, search);
}

int l_deltree(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "deltree", &err);
    deltree(string_arg(L, 1));
    return 0;
}

int l_zip_open(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "zip_open", &err);
    lua_pushnumber(L, open_archives().open(string_arg(L, 1)));
    return 1;
}

int l_zip_addfile(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_number(L, 1, false, &err) || !luabind::is_string(L, 2, false, &err) ||
        !luabind::is_string(L, 3, false, &err) || !luabind::is_noobj(L, 4, &err))
        return luabind::arg_error(L, "zip_addfile", &err);
    lua_pushboolean(L, open_archives().add_file(int_arg(L, 1), string_arg(L, 2), string_arg(L, 3)));
    return 1;
}

int l_zip_close(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_number(L, 1, false, &err) || !luabind::is_noobj(L, 2, &err))
        return luabind::arg_error(L, "zip_close", &err);
    open_archives().close(int_arg(L, 1));
    return 0;
}

int l_zip_dir(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 3, &err)) return luabind::arg_error(L, "zip_dir", &err);
    lua_pushboolean(L, zip_dir(string_arg(L, 1), string_arg(L, 2), string_arg(L, 3)));
    return 1;
}

int l_copy_dir(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 2, &err)) return luabind::arg_error(L, "copy_dir", &err);
    lua_pushboolean(L, copy_dir(string_arg(L, 1), string_arg(L, 2)));
    return 1;
}

int l_CopyFile(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_string(L, 1, false, &err) || !luabind::is_string(L, 2, false, &err) ||
        !luabind::is_number(L, 3, true, &err) || !luabind::is_noobj(L, 4, &err))
        return luabind::arg_error(L, "CopyFile", &err);
    const bool fail_if_exists = int_arg(L, 3) != 0;
    lua_pushnumber(L, platform::fs::copy_file(string_arg(L, 1), string_arg(L, 2), fail_if_exists) ? 1 : 0);
    return 1;
}

int l_DeleteFile(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "DeleteFile", &err);
    lua_pushnumber(L, platform::fs::delete_file(string_arg(L, 1)) ? 1 : 0);
    return 1;
}

int l_is_dir(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "is_dir", &err);
    lua_pushboolean(L, is_dir(string_arg(L, 1)));
    return 1;
}

int l_is_file(lua_State* L) {
    luabind::Error err;
    if (!strings_then_end(L, 1, &err)) return luabind::arg_error(L, "is_file", &err);
    lua_pushboolean(L, is_file(string_arg(L, 1)));
    return 1;
}

}  // namespace

void register_files(lua_State* L, lua_CFunction setdamage, lua_CFunction gettime) {
    const luaL_Reg family[] = {
        {"mkpath", l_mkpath},
        {"unzip", l_unzip},
        {"findfirstfile", l_findfirstfile},
        {"findnextfile", l_findnextfile},
        {"deltree", l_deltree},
        {"zip_open", l_zip_open},
        {"zip_addfile", l_zip_addfile},
        {"zip_close", l_zip_close},
        {"zip_dir", l_zip_dir},
        {"setdamage", setdamage},
        {"gettime", gettime},
        {"copy_dir", l_copy_dir},
        {"CopyFile", l_CopyFile},
        {"DeleteFile", l_DeleteFile},
        {"is_dir", l_is_dir},
        {"is_file", l_is_file},
    };
    for (const luaL_Reg& f : family) {
        if (!f.func) continue;
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
}

int l_remove_RO(lua_State* L) {
    if (const char* path = luabind::to_string(L, 1, nullptr)) remove_read_only(path);
    return 0;
}

}  // namespace grn::files
