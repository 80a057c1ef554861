#pragma once
// Folder operations behind the script's file functions (and the update
// loader's unpacking). Paths are Windows paths relative to the game folder.
// Failures show only in the results; nothing throws.
#include <atomic>
#include <string>

namespace grn::files {

// Creates the folders of the path's folder part, not its last component:
// "a\b\c" creates a and a\b, "a\b\c\" creates c too. 1 when the folder part
// exists afterwards (or there is none), 0 otherwise.
int mkpath(const std::string& path);

// Removes the folder with everything below it, read-only files included;
// nothing at all when the folder does not exist. A file or folder that cannot
// be removed stays, and the rest goes. True when nothing is left at the path
// afterwards (a missing folder included), false when something stayed.
// `stop`, when given, is looked at before each file: set, what is left stays.
bool deltree(const std::string& folder, const std::atomic<bool>* stop = nullptr);

// Copies the files below `source` into `destination` (created first), folder
// structure kept, existing files replaced; folders that hold no file anywhere
// below them are not created. A file it would have to replace and cannot (a
// read-only one, a folder in a file's place or the reverse) is found before
// anything is copied: then nothing changes. False at the first failure, with
// the path at fault in `failed` when given. `stop`, when given, is looked at
// before each file: set, the copy ends there as at a failure, the file not
// copied named in `failed`.
bool copy_dir(const std::string& source, const std::string& destination, std::string* failed = nullptr,
              const std::atomic<bool>* stop = nullptr);

// Whether the path exists and is a folder / exists and is not a folder.
bool is_dir(const std::string& path);
bool is_file(const std::string& path);

// Clears the read-only attribute of an existing path; nothing else changes.
void remove_read_only(const std::string& path);

}  // namespace grn::files
