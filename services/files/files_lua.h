#pragma once
// The script's file and archive functions.
extern "C" {
#include <lua.h>
}

#include <string>
#include <vector>

#include "files/file_jobs.h"

namespace grn::files {

// Sets the globals mkpath, unzip, findfirstfile, findnextfile, deltree,
// zip_open, zip_addfile, zip_close, zip_dir, setdamage, gettime, copy_dir,
// CopyFile, DeleteFile, is_dir, is_file, replace_file, flush_to_disk,
// is_device_name, in this order. `setdamage` and
// `gettime` belong to stage control and are registered here because the
// script host registers them in this step; both must be functions.
void register_files(lua_State* L, lua_CFunction setdamage, lua_CFunction gettime);

// Pushes a finished job's results as the direct function returns them.
using PushResult = int (*)(lua_State* L, const JobResult& result);

// A script's handle of a file job running `work` (file_jobs()), left on the
// stack: 1, or 0 with nothing meaningful pushed when the job could not be
// queued (the caller then does the work itself). handle:done() is nil while
// the job waits or works, then what `push` makes of the result. `made` is a
// file the work makes for the caller: deleted when the job is cancelled, or
// when the handle is collected without its result having been asked for.
int push_job(lua_State* L, FileJob::Work work, PushResult push, std::string made = {});

// The same for a chain's job (file_chain_job): done() is a table of each
// step's results as `steps` push them.
int push_handle(lua_State* L, FileJob::Work work, PushResult push, std::vector<PushResult> steps,
                std::vector<std::string> made);

// One step of a chain: its work (which sets JobResult::failed when the chain
// should stop after it), how its result is pushed, the file it makes for the
// caller (deleted when the chain is cancelled) and whether the chain goes on
// after it failed.
struct ChainStep {
    FileJob::Work work;
    PushResult push = nullptr;
    std::string made;
    bool go_on = false;
};

// Reads a step of its kind from the step table at `op` ({ kind, args... });
// false when it is none.
using ChainStepReader = bool (*)(lua_State* L, int op, ChainStep* step);

// Adds a step kind to file_chain_job (the digests' "hash", from the hash
// functions, which build on these).
void add_chain_step(const char* kind, ChainStepReader read);

// remove_RO (path): registered with the unchecked functions; no result.
int l_remove_RO(lua_State* L);

}  // namespace grn::files
