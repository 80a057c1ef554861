#pragma once
// What the update loader needs to load exactly the file it checked. Windows
// only, as the loader is (docs/loader.md).
#include <cstddef>
#include <string>

#include "platform/module.h"

namespace platform {

// A file opened for reading and shared for reading only: while it is held
// nobody can write, truncate, rename or delete it, and it cannot be opened at
// all while someone else has it open for writing. So the bytes read through
// it are the bytes a later load of the same path maps.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // False when the file is missing, is being written, or cannot be opened.
    bool hold(const std::string& path);
    // The whole file, when it is at most `max_bytes`; false otherwise. Once
    // per hold (it reads on from where the handle is). May throw std::bad_alloc.
    bool read_all(std::string& bytes, std::size_t max_bytes);
    void release();

private:
    void* handle_ = nullptr;
};

// Loads the library at the full path `path` (as held) without the search
// path: its own imports are looked for in the system folder only, or, where
// the system lacks that flag, as the program's own are; never in the
// library's folder first (docs/loader.md "Loading the main plug-in"). False
// for a path that is not absolute.
bool load_exact(Module& module, const std::string& path);

// The longest path the system's ANSI file functions take: MAX_PATH less its
// terminating zero.
constexpr std::size_t kMaxAnsiPath = 259;

// The folder of the library this code is linked into, or the folder `up`
// levels above it, ending in a backslash, spelled in the ANSI code page as
// the ANSI file functions take it. Empty when it cannot be told: when the
// library's path is MAX_PATH or longer, or has a character the code page
// cannot spell exactly (none is replaced by a look-alike or a '?').
std::string own_library_dir(int up = 0);

namespace testing {
// Called just before each LoadLibraryEx of load_exact with the path and its
// flags; returning false stands for a system that refuses the flags
// (ERROR_INVALID_PARAMETER). Only the loader's test build defines it
// (GRN_LOAD_HOOK): dist/GRNstub.dll has no such point.
using LoadHook = bool (*)(const char* path, unsigned long flags);
void set_load_hook(LoadHook hook);
}  // namespace testing

}  // namespace platform
