// Every function checks its arguments first (the binding's "#ferror in
// function '<name>'." on a mismatch) and reports file-system failures by its
// result only.
#include "files/files_lua.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "files/files.h"
#include "files/package.h"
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

// The current name; at the end nil, and when the listing failed before its
// end nil and why, so that a script acting on the names never takes half a
// folder for the whole.
int push_current_name(lua_State* L) {
    const platform::fs::Search& search = directory_search();
    if (search.is_open()) {
        lua_pushstring(L, search.name().c_str());
        return 1;
    }
    lua_pushnil(L);
    if (!search.failed()) return 1;
    lua_pushliteral(L, "the folder could not be listed");
    return 2;
}

int l_mkpath(lua_State* L) {
    luabind::check_args(L, "mkpath", "s");
    lua_pushnumber(L, mkpath(string_arg(L, 1)));
    return 1;
}

// A refusal's text for the log: one line, whatever the entry name held.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// unzip(archive, overwrite [, entry_folder]): with an entry folder, the
// archive is a downloaded package and unpacks under the package rules; a
// refusal comes back as a second result naming the entry at fault.
int unzip_for_script(const std::string& archive, bool overwrite, const std::string& folder, std::string* refusal,
                     const std::atomic<bool>* stop) {
    if (folder.empty()) return unzip(archive, overwrite, stop);
    PackageRules rules;
    rules.entry_folder = folder;
    std::string why;
    const int result = unzip_package(archive, overwrite, rules, &why, stop);
    *refusal = printable(why);
    return result;
}

int push_unzip_result(lua_State* L, int result, const std::string& refusal) {
    lua_pushnumber(L, result);
    if (refusal.empty()) return 1;
    lua_pushstring(L, refusal.c_str());
    return 2;
}

int l_unzip(lua_State* L) {
    luabind::check_args(L, "unzip", "sbS");
    std::string refusal;
    const int result =
        unzip_for_script(string_arg(L, 1), luabind::to_boolean(L, 2, false), string_arg(L, 3), &refusal, nullptr);
    return push_unzip_result(L, result, refusal);
}

int l_findfirstfile(lua_State* L) {
    luabind::check_args(L, "findfirstfile", "s");
    directory_search().start(string_arg(L, 1));
    return push_current_name(L);
}

int l_findnextfile(lua_State* L) {
    luabind::check_args(L, "findnextfile", "");
    directory_search().next();
    return push_current_name(L);
}

// is_device_name(name): whether Windows takes the file name for a device
// (package.h), for the script's checks of names it makes files of.
int l_is_device_name(lua_State* L) {
    luabind::check_args(L, "is_device_name", "s");
    lua_pushboolean(L, is_device_name(string_arg(L, 1)));
    return 1;
}

int l_deltree(lua_State* L) {
    luabind::check_args(L, "deltree", "s");
    deltree(string_arg(L, 1));
    return 0;
}

int l_zip_open(lua_State* L) {
    luabind::check_args(L, "zip_open", "s");
    lua_pushnumber(L, open_archives().open(string_arg(L, 1)));
    return 1;
}

int l_zip_addfile(lua_State* L) {
    luabind::check_args(L, "zip_addfile", "nss");
    const int number = luabind::to_int(L, 1, 0);
    lua_pushboolean(L, open_archives().add_file(number, string_arg(L, 2), string_arg(L, 3)));
    return 1;
}

int l_zip_close(lua_State* L) {
    luabind::check_args(L, "zip_close", "n");
    open_archives().close(luabind::to_int(L, 1, 0));
    return 0;
}

int l_zip_dir(lua_State* L) {
    luabind::check_args(L, "zip_dir", "sss");
    lua_pushboolean(L, zip_dir(string_arg(L, 1), string_arg(L, 2), string_arg(L, 3)));
    return 1;
}

// zip_dir and unzip on a thread of their own, for workers that must give the
// frame back while a large folder is packed or a large package unpacked (the
// game's physics takes longer than a frame). The job is a userdata:
// job:done() is nil while it works, then the function's result (zip_dir's
// flag, unzip's number). Collecting the job (at the latest when the script
// state closes with the plug-in) stops the work before its next file and
// waits for the thread, so it never outlives the plug-in's code and the
// game's exit does not wait for a whole archive; an archive packed for nobody
// (its result never asked for) is deleted then, so an interrupted install
// leaves no temporary file.
struct FileJob {
    std::atomic<bool> finished{false};
    std::atomic<bool> stop{false};
    int result = 0;             // written by the thread before `finished`
    std::string refusal;        // unzip's second result, written alike
    bool flag = false;          // the result is a flag (zip_dir), not a number
    bool reported = false;      // done() has returned the result
    std::string packed;         // zip_dir's archive; empty for unzip
    std::thread thread;
};

constexpr char kFileJob[] = "grn.file_job";

FileJob*& job_slot(lua_State* L, int index) {
    return *static_cast<FileJob**>(luaL_checkudata(L, index, kFileJob));
}

int file_job_gc(lua_State* L) {
    FileJob*& job = job_slot(L, 1);
    if (job) {
        job->stop.store(true);
        if (job->thread.joinable()) job->thread.join();
        if (!job->reported && !job->packed.empty()) platform::fs::delete_file(job->packed);
        delete job;
        job = nullptr;
    }
    return 0;
}

int file_job_done(lua_State* L) {
    FileJob* job = job_slot(L, 1);
    if (!job) {
        lua_pushnil(L);
        return 1;
    }
    if (!job->finished.load()) return 0;
    job->reported = true;
    if (!job->flag) return push_unzip_result(L, job->result, job->refusal);
    lua_pushboolean(L, job->result != 0);
    return 1;
}

// A new job running `work` on its own thread, left on the stack; nil when no
// thread could be started (the caller does the work on its own thread then).
// `work(stop, refusal)` runs on the job's thread; `stop` is set when the job
// is collected.
template <typename Work>
int start_job(lua_State* L, bool flag, std::string packed, Work work) {
    auto** slot = static_cast<FileJob**>(lua_newuserdata(L, sizeof(FileJob*)));
    *slot = nullptr;
    if (luaL_newmetatable(L, kFileJob)) {
        lua_pushcfunction(L, file_job_gc);
        lua_setfield(L, -2, "__gc");
        lua_newtable(L);
        lua_pushcfunction(L, file_job_done);
        lua_setfield(L, -2, "done");
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
    auto* job = new (std::nothrow) FileJob;
    if (!job) return 0;
    job->flag = flag;
    job->packed = std::move(packed);
    try {
        job->thread = std::thread([job, work = std::move(work)] {
            job->result = work(&job->stop, &job->refusal);
            job->finished.store(true);
        });
    } catch (const std::system_error&) {
        delete job;
        return 0;
    }
    *slot = job;
    return 1;
}

// zip_dir_job(base, sub, archive)
int l_zip_dir_job(lua_State* L) {
    luabind::check_args(L, "zip_dir_job", "sss");
    const std::string archive = string_arg(L, 3);
    return start_job(L, true, archive,
                     [base = string_arg(L, 1), sub = string_arg(L, 2), archive](const std::atomic<bool>* stop,
                                                                                std::string*) {
                         return zip_dir(base, sub, archive, stop) ? 1 : 0;
                     });
}

// unzip_job(archive, overwrite [, entry_folder]): done() as unzip returns.
int l_unzip_job(lua_State* L) {
    luabind::check_args(L, "unzip_job", "sbS");
    return start_job(L, false, std::string(),
                     [archive = string_arg(L, 1), flag = luabind::to_boolean(L, 2, false),
                      folder = string_arg(L, 3)](const std::atomic<bool>* stop, std::string* refusal) {
                         return unzip_for_script(archive, flag, folder, refusal, stop);
                     });
}

// copy_dir(source, destination): true, or false and the path at fault.
int l_copy_dir(lua_State* L) {
    luabind::check_args(L, "copy_dir", "ss");
    std::string failed;
    const bool copied = copy_dir(string_arg(L, 1), string_arg(L, 2), &failed);
    lua_pushboolean(L, copied);
    if (copied) return 1;
    lua_pushstring(L, failed.c_str());
    return 2;
}

int l_CopyFile(lua_State* L) {
    luabind::check_args(L, "CopyFile", "ssN");
    const bool fail_if_exists = luabind::to_int(L, 3, 0) != 0;
    lua_pushnumber(L, platform::fs::copy_file(string_arg(L, 1), string_arg(L, 2), fail_if_exists) ? 1 : 0);
    return 1;
}

int l_DeleteFile(lua_State* L) {
    luabind::check_args(L, "DeleteFile", "s");
    lua_pushnumber(L, platform::fs::delete_file(string_arg(L, 1)) ? 1 : 0);
    return 1;
}

int l_is_dir(lua_State* L) {
    luabind::check_args(L, "is_dir", "s");
    lua_pushboolean(L, is_dir(string_arg(L, 1)));
    return 1;
}

int l_is_file(lua_State* L) {
    luabind::check_args(L, "is_file", "s");
    lua_pushboolean(L, is_file(string_arg(L, 1)));
    return 1;
}

// Moves a file over another in one step (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING): a file rewritten through a temporary name is
// either the old one or the new one, never a truncated one. A read-only
// destination is refused and kept.
int l_replace_file(lua_State* L) {
    luabind::check_args(L, "replace_file", "ss");
    lua_pushboolean(L, platform::fs::replace_file(string_arg(L, 1), string_arg(L, 2)));
    return 1;
}

// flush_to_disk(file): an open file of Lua's io library handed to the disk,
// not only to the system's cache; true on success. A file renamed into place
// after this keeps its bytes through a power cut.
int l_flush_to_disk(lua_State* L) {
    auto* file = static_cast<std::FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    lua_pushboolean(L, *file != nullptr && platform::fs::flush_to_disk(*file));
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
        {"zip_dir_job", l_zip_dir_job},
        {"unzip_job", l_unzip_job},
        {"setdamage", setdamage},
        {"gettime", gettime},
        {"copy_dir", l_copy_dir},
        {"CopyFile", l_CopyFile},
        {"DeleteFile", l_DeleteFile},
        {"is_dir", l_is_dir},
        {"is_file", l_is_file},
        {"replace_file", l_replace_file},
        {"flush_to_disk", l_flush_to_disk},
        {"is_device_name", l_is_device_name},
        {nullptr, nullptr},
    };
    luabind::functions(L, family);
}

int l_remove_RO(lua_State* L) {
    if (const char* path = luabind::to_string(L, 1, nullptr)) remove_read_only(path);
    return 0;
}

}  // namespace grn::files
