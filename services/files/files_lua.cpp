// Every function checks its arguments first (the binding's "#ferror in
// function '<name>'." on a mismatch) and reports file-system failures by its
// result only.
#include "files/files_lua.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "files/file_jobs.h"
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

// unzip(archive, overwrite [, entry_folder [, prepare_only]]): with an entry
// folder, the archive is a downloaded package and unpacks under the package
// rules; a refusal comes back as a second result naming the entry at fault.
// With `prepare_only` the package's new folder is left as "<folder>.grnnew"
// for the script's own change of the folder.
int unzip_for_script(const std::string& archive, bool overwrite, const std::string& folder, bool prepare_only,
                     std::string* refusal, const std::atomic<bool>* stop) {
    if (folder.empty()) return unzip(archive, overwrite, stop);
    PackageRules rules;
    rules.entry_folder = folder;
    rules.prepare_only = prepare_only;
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
    luabind::check_args(L, "unzip", "sbSB");
    std::string refusal;
    const int result = unzip_for_script(string_arg(L, 1), luabind::to_boolean(L, 2, false), string_arg(L, 3),
                                        luabind::to_boolean(L, 4, false), &refusal, nullptr);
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

// deltree(folder): true when nothing is left at the path, false when a file
// or folder below it could not be removed.
int l_deltree(lua_State* L) {
    luabind::check_args(L, "deltree", "s");
    lua_pushboolean(L, deltree(string_arg(L, 1)));
    return 1;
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

// The job handle the *_job functions return: job:done() is nil while the
// job is queued or at work, then the results the direct function would have
// returned. Collecting the handle (at the latest when the script state
// closes with the plug-in) cancels the job: one still queued never runs, one
// at work stops before its next file or block and is waited for, so no job
// outlives the plug-in that asked for it; a file it made for nobody (an
// archive whose result was never asked for) is deleted, so an interrupted
// install leaves no temporary file.
struct JobHandle {
    std::shared_ptr<FileJob> job;
    PushResult push = nullptr;
    std::vector<PushResult> steps;  // a chain's: how each step's result is pushed
    bool reported = false;
    std::vector<std::string> made;  // the job's cleanup files, deleted when never reported
};

constexpr char kFileJob[] = "grn.file_job";

JobHandle*& handle_slot(lua_State* L, int index) {
    return *static_cast<JobHandle**>(luaL_checkudata(L, index, kFileJob));
}

int file_job_gc(lua_State* L) {
    JobHandle*& handle = handle_slot(L, 1);
    if (handle) {
        file_jobs().cancel(handle->job);
        if (!handle->reported && handle->job->state() == FileJob::kDone)
            for (const std::string& made : handle->made) platform::fs::delete_file(made);
        delete handle;
        handle = nullptr;
    }
    return 0;
}

// A chain's results: a table holding, for each step that ran, a table of
// what its direct function returns.
int push_chain(lua_State* L, const JobHandle& handle, const JobResult& r) {
    lua_createtable(L, static_cast<int>(r.steps.size()), 0);
    for (std::size_t i = 0; i < r.steps.size() && i < handle.steps.size(); ++i) {
        const int top = lua_gettop(L);
        const int n = handle.steps[i](L, r.steps[i]);
        lua_createtable(L, n, 0);
        for (int k = n; k >= 1; --k) {
            lua_pushvalue(L, top + k);
            lua_rawseti(L, -2, k);
        }
        lua_replace(L, top + 1);
        lua_settop(L, top + 1);
        lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    return 1;
}

int file_job_done(lua_State* L) {
    JobHandle* handle = handle_slot(L, 1);
    if (!handle) {
        lua_pushnil(L);
        return 1;
    }
    switch (handle->job->state()) {
    case FileJob::kQueued:
    case FileJob::kRunning:
        return 0;
    case FileJob::kDone:
        handle->reported = true;
        if (handle->push == nullptr) return push_chain(L, *handle, handle->job->result());
        return handle->push(L, handle->job->result());
    case FileJob::kCancelled:
        break;
    }
    // Cancelled before it could run (its thread could not be started).
    JobResult failed;
    failed.number = -1;
    if (handle->push == nullptr) return push_chain(L, *handle, failed);
    return handle->push(L, failed);
}

int push_flag(lua_State* L, const JobResult& r) {
    lua_pushboolean(L, r.number == 1);
    return 1;
}

int push_unzip(lua_State* L, const JobResult& r) { return push_unzip_result(L, r.number, r.text); }

int push_copied(lua_State* L, const JobResult& r) {
    lua_pushboolean(L, r.number == 1);
    if (r.number == 1) return 1;
    lua_pushstring(L, r.text.c_str());
    return 2;
}

int push_number(lua_State* L, const JobResult& r) {
    lua_pushnumber(L, r.number);
    return 1;
}

// The work of each job kind; `failed` says whether a chain stops after it.
FileJob::Work zip_dir_work(std::string base, std::string sub, std::string archive) {
    return [base = std::move(base), sub = std::move(sub), archive = std::move(archive)](
               const std::atomic<bool>& stop) {
        JobResult r;
        r.number = zip_dir(base, sub, archive, &stop) ? 1 : 0;
        r.failed = r.number != 1;
        return r;
    };
}

FileJob::Work unzip_work(std::string archive, bool overwrite, std::string folder, bool prepare_only = false) {
    return [archive = std::move(archive), overwrite, folder = std::move(folder),
            prepare_only](const std::atomic<bool>& stop) {
        JobResult r;
        r.number = unzip_for_script(archive, overwrite, folder, prepare_only, &r.text, &stop);
        r.failed = r.number != 0;
        return r;
    };
}

FileJob::Work copy_dir_work(std::string source, std::string destination) {
    return [source = std::move(source), destination = std::move(destination)](const std::atomic<bool>& stop) {
        JobResult r;
        r.number = copy_dir(source, destination, &r.text, &stop) ? 1 : 0;
        r.failed = r.number != 1;
        return r;
    };
}

FileJob::Work deltree_work(std::string folder) {
    // A folder left behind does not stop the removals after it in a chain
    // (the old forms of replaced files); the result says it is still there.
    return [folder = std::move(folder)](const std::atomic<bool>& stop) {
        JobResult r;
        r.number = deltree(folder, &stop) ? 1 : 0;
        return r;
    };
}

FileJob::Work copy_file_work(std::string source, std::string destination, bool fail_if_exists) {
    return [source = std::move(source), destination = std::move(destination),
            fail_if_exists](const std::atomic<bool>& stop) {
        JobResult r;
        r.number = platform::fs::copy_file(source, destination, fail_if_exists, &stop) ? 1 : 0;
        r.failed = r.number != 1;
        return r;
    };
}

// Deletes the files directly in `folder` (not its folders): number 1, or 0
// and the file that could not be deleted, or -1 when the folder could not
// be listed to its end (nothing is deleted then: half a listing is never
// taken for the folder).
FileJob::Work clear_files_work(std::string folder) {
    return [folder = std::move(folder)](const std::atomic<bool>& stop) {
        JobResult r;
        r.failed = true;
        std::vector<std::string> names;
        platform::fs::Search search;
        for (bool more = search.start(folder + "\\*.*"); more; more = search.next())
            if (!search.is_directory()) names.push_back(search.name());
        if (search.failed()) {
            r.number = -1;
            return r;
        }
        for (const std::string& name : names) {
            if (stop.load()) return r;
            const std::string path = folder + "\\" + name;
            if (is_file(path) && !platform::fs::delete_file(path)) {
                r.text = path;
                return r;
            }
        }
        r.number = 1;
        r.failed = false;
        return r;
    };
}

// clear_files: true, false and the file at fault, or false alone when the
// folder could not be listed.
int push_cleared(lua_State* L, const JobResult& r) {
    lua_pushboolean(L, r.number == 1);
    if (r.number != 0) return 1;
    lua_pushstring(L, r.text.c_str());
    return 2;
}

// zip_dir_job(base, sub, archive): done() as zip_dir returns.
int l_zip_dir_job(lua_State* L) {
    luabind::check_args(L, "zip_dir_job", "sss");
    const std::string archive = string_arg(L, 3);
    return push_job(L, zip_dir_work(string_arg(L, 1), string_arg(L, 2), archive), push_flag, archive);
}

// unzip_job(archive, overwrite [, entry_folder [, prepare_only]]): done() as
// unzip returns.
int l_unzip_job(lua_State* L) {
    luabind::check_args(L, "unzip_job", "sbSB");
    return push_job(L,
                    unzip_work(string_arg(L, 1), luabind::to_boolean(L, 2, false), string_arg(L, 3),
                               luabind::to_boolean(L, 4, false)),
                    push_unzip);
}

// copy_dir_job(source, destination): done() as copy_dir returns.
int l_copy_dir_job(lua_State* L) {
    luabind::check_args(L, "copy_dir_job", "ss");
    return push_job(L, copy_dir_work(string_arg(L, 1), string_arg(L, 2)), push_copied);
}

// deltree_job(folder): done() as deltree returns, once it has run.
int l_deltree_job(lua_State* L) {
    luabind::check_args(L, "deltree_job", "s");
    return push_job(L, deltree_work(string_arg(L, 1)), push_flag);
}

// CopyFile_job(source, destination [, fail_if_exists]): done() as CopyFile
// returns (1 or 0).
int l_CopyFile_job(lua_State* L) {
    luabind::check_args(L, "CopyFile_job", "ssN");
    return push_job(L, copy_file_work(string_arg(L, 1), string_arg(L, 2), luabind::to_int(L, 3, 0) != 0),
                    push_number);
}

// The step kinds of a chain, by their first field; the digests' kind is
// added by the hash functions.
struct ChainKind {
    std::string name;
    ChainStepReader read;
};

std::vector<ChainKind>& chain_kinds() {
    static std::vector<ChainKind> kinds;
    return kinds;
}

// The op table's field i as a string ("" for nil), as the checks of the
// direct functions let strings, numbers and nil through.
std::string field_string(lua_State* L, int op, int i) {
    lua_rawgeti(L, op, i);
    std::string text = string_arg(L, -1);
    lua_pop(L, 1);
    return text;
}

bool field_true(lua_State* L, int op, int i) {
    lua_rawgeti(L, op, i);
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

bool read_builtin(lua_State* L, int op, const std::string& kind, ChainStep* step) {
    if (kind == "copy_dir") {
        step->work = copy_dir_work(field_string(L, op, 2), field_string(L, op, 3));
        step->push = push_copied;
    } else if (kind == "unzip") {
        step->work = unzip_work(field_string(L, op, 2), field_true(L, op, 3), field_string(L, op, 4),
                                 field_true(L, op, 5));
        step->push = push_unzip;
    } else if (kind == "zip_dir") {
        step->made = field_string(L, op, 4);
        step->work = zip_dir_work(field_string(L, op, 2), field_string(L, op, 3), step->made);
        step->push = push_flag;
    } else if (kind == "deltree") {
        step->work = deltree_work(field_string(L, op, 2));
        step->push = push_flag;
    } else if (kind == "CopyFile") {
        lua_rawgeti(L, op, 4);
        const bool fail_if_exists = lua_tonumber(L, -1) != 0;
        lua_pop(L, 1);
        step->work = copy_file_work(field_string(L, op, 2), field_string(L, op, 3), fail_if_exists);
        step->push = push_number;
    } else if (kind == "delete_file") {
        step->work = [path = field_string(L, op, 2)](const std::atomic<bool>&) {
            remove_read_only(path);
            JobResult r;
            r.number = platform::fs::delete_file(path) ? 1 : 0;
            r.failed = r.number != 1;
            return r;
        };
        step->push = push_number;
    } else if (kind == "clear_files") {
        step->work = clear_files_work(field_string(L, op, 2));
        step->push = push_cleared;
    } else {
        return false;
    }
    return true;
}

// file_chain_job(steps): one job that runs the steps in their order on the
// file-job thread and stops after the first that failed, unless that step
// says go_on = true. Each step is a table { kind, arguments... }: "copy_dir",
// "unzip", "zip_dir", "deltree", "CopyFile" with the arguments of the
// function of that name, "delete_file" (path: DeleteFile after remove_RO),
// "clear_files" (folder), "hash" (folder, names
// [, expected]: fails when the digest is not the expected one). done() is a
// table of the results of the steps that ran, each a table of what the
// function returns. A start's steps are one dependent sequence: handed over
// at once, the thread goes from one to the next without waiting for a frame.
int l_file_chain_job(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    std::vector<ChainStep> steps;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, 1, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_istable(L, -1)) return luaL_error(L, "file_chain_job: step %d is no table", i);
        const int op = lua_gettop(L);
        const std::string kind = field_string(L, op, 1);
        ChainStep step;
        bool known = read_builtin(L, op, kind, &step);
        for (const ChainKind& k : chain_kinds())
            if (!known && k.name == kind) known = k.read(L, op, &step);
        if (!known) return luaL_error(L, "file_chain_job: step %d: no step \"%s\"", i, kind.c_str());
        lua_getfield(L, op, "go_on");
        step.go_on = lua_toboolean(L, -1) != 0;
        lua_pop(L, 2);
        steps.push_back(std::move(step));
    }
    std::vector<PushResult> pushes;
    std::vector<std::string> made;
    auto works = std::make_shared<std::vector<std::pair<FileJob::Work, bool>>>();
    for (ChainStep& step : steps) {
        pushes.push_back(step.push);
        if (!step.made.empty()) made.push_back(step.made);
        works->emplace_back(std::move(step.work), step.go_on);
    }
    return push_handle(
        L,
        [works](const std::atomic<bool>& stop) {
            JobResult r;
            for (auto& [work, go_on] : *works) {
                if (stop.load()) break;
                r.steps.push_back(work(stop));
                if (r.steps.back().failed && !go_on) break;
            }
            r.number = static_cast<int>(r.steps.size());
            return r;
        },
        nullptr, std::move(pushes), std::move(made));
}

// file_jobs_idle(): true while no file job is queued or at work.
int l_file_jobs_idle(lua_State* L) {
    luabind::check_args(L, "file_jobs_idle", "");
    lua_pushboolean(L, file_jobs().idle());
    return 1;
}

// steady_ms(): a steady clock's milliseconds, with their fractions, for a
// worker's budget of the game's thread within one host call.
int l_steady_ms(lua_State* L) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    lua_pushnumber(L, std::chrono::duration<double, std::milli>(now).count());
    return 1;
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
        {"copy_dir_job", l_copy_dir_job},
        {"deltree_job", l_deltree_job},
        {"CopyFile_job", l_CopyFile_job},
        {"file_jobs_idle", l_file_jobs_idle},
        {"file_chain_job", l_file_chain_job},
        {"steady_ms", l_steady_ms},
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

int push_handle(lua_State* L, FileJob::Work work, PushResult push, std::vector<PushResult> steps,
                std::vector<std::string> made) {
    auto** slot = static_cast<JobHandle**>(lua_newuserdata(L, sizeof(JobHandle*)));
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
    auto* handle = new (std::nothrow) JobHandle;
    if (!handle) return 0;
    handle->push = push;
    handle->steps = std::move(steps);
    handle->made = made;
    handle->job = file_jobs().submit(std::move(work), std::move(made));
    if (!handle->job) {
        delete handle;
        return 0;
    }
    *slot = handle;
    return 1;
}

int push_job(lua_State* L, FileJob::Work work, PushResult push, std::string made) {
    std::vector<std::string> files;
    if (!made.empty()) files.push_back(std::move(made));
    return push_handle(L, std::move(work), push, {}, std::move(files));
}

void add_chain_step(const char* kind, ChainStepReader read) {
    for (const ChainKind& k : chain_kinds())
        if (k.name == kind) return;
    chain_kinds().push_back({kind, read});
}

int l_remove_RO(lua_State* L) {
    if (const char* path = luabind::to_string(L, 1, nullptr)) remove_read_only(path);
    return 0;
}

}  // namespace grn::files
