#pragma once
// The script's file and archive functions.
extern "C" {
#include <lua.h>
}

#include <string>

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

// remove_RO (path): registered with the unchecked functions; no result.
int l_remove_RO(lua_State* L);

}  // namespace grn::files
