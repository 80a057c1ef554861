#include "hash/hash_lua.h"

#include <string>
#include <vector>

#include "files/files_lua.h"
#include "hash/file_hash.h"
#include "hash/signing.h"
#include "luabind/luabind.h"

namespace grn::hash {
namespace {

// Built on first use, already begun by its constructor.
Md5& accumulator() {
    static Md5 md5;
    return md5;
}

// The checks let through strings, numbers and nil; nil reads as the empty text.
const char* text_arg(lua_State* L, int index) {
    const char* text = luabind::to_string(L, index, "");
    return text ? text : "";
}

int l_hash_begin(lua_State* L) {
    luabind::check_args(L, "hash_begin", "");
    accumulator().begin();
    lua_pushboolean(L, true);
    return 1;
}

// A file that is not found pushes false and leaves the digest as it was, so the script can go on
// adding.
int l_hash_addfile(lua_State* L) {
    luabind::check_args(L, "hash_addfile", "s");
    lua_pushboolean(L, add_file(accumulator(), text_arg(L, 1)));
    return 1;
}

int l_hash_addfileinzip(lua_State* L) {
    luabind::check_args(L, "hash_addfileinzip", "ss");
    lua_pushboolean(L, add_file_in_zip(accumulator(), text_arg(L, 1), text_arg(L, 2)));
    return 1;
}

int l_hash_addstring(lua_State* L) {
    luabind::check_args(L, "hash_addstring", "s");
    accumulator().add(std::string_view(text_arg(L, 1)));  // up to the first zero byte
    lua_pushboolean(L, true);
    return 1;
}

// Finishes the shared context; the script has to call hash_begin before it adds again.
int l_hash_end(lua_State* L) {
    luabind::check_args(L, "hash_end", "");
    luabind::push_bytes(L, accumulator().end_hex());
    return 1;
}

int l_mhashstring(lua_State* L) {
    // The extra text must be passed; nil asks for the default text.
    luabind::check_args(L, "mhashstring", "ss");
    // nil is tested before text_arg, which would turn it into "" and so select an empty extra text
    // instead of the default.
    const char* extra = lua_isnil(L, 2) ? nullptr : text_arg(L, 2);
    luabind::push_bytes(L, keyed_digest(accumulator(), text_arg(L, 1), extra));
    return 1;
}

int push_digest(lua_State* L, const files::JobResult& r) {
    luabind::push_bytes(L, r.text);
    return 1;
}

// hash_files_job(folder, names): the digest of the files folder .. name, in
// the order of `names`, as hash_begin, hash_addfile of each and hash_end give
// it, taken on the file-job thread with an accumulator of its own (the
// shared one may be in use by the script meanwhile). done() is the digest.
std::vector<std::string> paths_of(lua_State* L, const std::string& folder, int names) {
    std::vector<std::string> paths;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, names, i);
        const char* name = lua_isnil(L, -1) ? nullptr : luabind::to_string(L, -1, nullptr);
        lua_pop(L, 1);
        if (!name) break;
        paths.push_back(folder + name);
    }
    return paths;
}

// The digest's work; with an expected digest, a chain stops after another.
files::FileJob::Work digest_work(std::vector<std::string> paths, bool check, std::string expected) {
    return [paths = std::move(paths), check, expected = std::move(expected)](const std::atomic<bool>& stop) {
        Md5 md5;
        for (const std::string& path : paths) {
            if (stop.load()) break;
            add_file(md5, path, &stop);
        }
        files::JobResult r;
        r.text = md5.end_hex();
        r.failed = check && r.text != expected;
        return r;
    };
}

int l_hash_files_job(lua_State* L) {
    luabind::check_args(L, "hash_files_job", "st");
    return files::push_job(L, digest_work(paths_of(L, text_arg(L, 1), 2), false, {}), push_digest);
}

// A chain's step { "hash", folder, names [, expected] }.
bool read_hash_step(lua_State* L, int op, files::ChainStep* step) {
    lua_rawgeti(L, op, 2);
    const std::string folder = text_arg(L, -1);
    lua_rawgeti(L, op, 3);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return false;
    }
    std::vector<std::string> paths = paths_of(L, folder, lua_gettop(L));
    lua_rawgeti(L, op, 4);
    const bool check = !lua_isnil(L, -1);
    const std::string expected = check ? text_arg(L, -1) : "";
    lua_pop(L, 3);
    step->work = digest_work(std::move(paths), check, expected);
    step->push = push_digest;
    return true;
}

}  // namespace

void register_hash(lua_State* L) {
    const luaL_Reg family[] = {
        {"hash_begin", l_hash_begin},
        {"hash_addfile", l_hash_addfile},
        {"hash_addfileinzip", l_hash_addfileinzip},
        {"hash_addstring", l_hash_addstring},
        {"hash_end", l_hash_end},
        {"mhashstring", l_mhashstring},
        {"hash_files_job", l_hash_files_job},
        {nullptr, nullptr},
    };
    luabind::functions(L, family);
    files::add_chain_step("hash", read_hash_step);
}

}  // namespace grn::hash
