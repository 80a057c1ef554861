#pragma once
// The file system as Windows presents it, because the application is written
// against it: paths use backslashes and are relative to the current folder (the
// game folder) unless absolute; every path component is looked up ignoring
// letter case; directory searches take FindFirstFile patterns ("*.*" matches
// every name) and list "." and ".."; a read-only file cannot be deleted or
// overwritten; a copy carries the attributes and keeps the modification time.
// On Windows these are the Win32 calls themselves; on Linux an emulation that
// the same tests hold to the same results.
//
// Every function reports failure by its result and never throws. Each one
// that opens, reads, writes, renames, deletes, copies, makes a folder or
// lists is one call of the test builds' fault switch (file_faults.h).
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace platform::fs {

struct Attributes {
    bool directory = false;
    bool read_only = false;
    // A symbolic link or a junction (a reparse point): `directory` and
    // `read_only` are then its target's on Linux, its own on Windows, which
    // reports a link to a folder as a folder.
    bool link = false;
};

// False when the path does not exist (or cannot be examined).
bool attributes(const std::string& path, Attributes* out);
// Sets or clears the read-only attribute and keeps the others; false on failure.
bool set_read_only(const std::string& path, bool read_only);

enum class MakeDir { created, exists, failed };
// Creates one folder (its parent must exist). `exists` also when a file of that
// name is in the way, as CreateDirectory reports ERROR_ALREADY_EXISTS then.
MakeDir make_directory(const std::string& path);
// Removes an empty folder, or a link to a folder (the link only, as
// RemoveDirectory does with a junction).
bool remove_directory(const std::string& path);
// Deletes a file; refuses folders and read-only files.
bool delete_file(const std::string& path);
// Copies a file with its attributes and modification time. An existing
// destination is replaced unless `fail_if_exists`; a read-only destination is
// never replaced. A failed copy leaves no partial destination behind.
bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists);
// The same, `stop` looked at between blocks of the file: once it is set the
// copy ends as a failed one, leaving no partial destination (the old one, if
// any, stays). One call of the fault switch, as the copy above.
bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists,
               const std::atomic<bool>* stop);
// Renames `from` to `to`, replacing a destination that is not read-only.
bool replace_file(const std::string& from, const std::string& to);
// Renames the folder `from` to `to`, which must not exist (MoveFileEx
// without replacing): a folder is swapped for another in two such steps.
bool rename_folder(const std::string& from, const std::string& to);

// A moment in local time, as the calendar shows it (month 1..12).
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool last_write_time(const std::string& path, LocalTime* out);

// The path to hand to libraries that open files themselves (zlib's gzip
// reader, minizip, stdio): on Windows the path itself; on Linux the real path
// with each existing component found ignoring case and "/" as separator.
std::string native_path(const std::string& path);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
// fopen of the path (shared for reading and writing with others on Windows).
File open_file(const std::string& path, const char* mode);
// Hands what was written to `file` to the disk, not only to the system's
// cache (fflush, then FlushFileBuffers / fsync): a file renamed into place
// after this survives a power cut with its bytes.
bool flush_to_disk(std::FILE* file);
// fread and fwrite of one block. read_bytes: false on a failure; at the end
// of the file true with fewer bytes in `got` than asked for.
bool read_bytes(std::FILE* file, void* buffer, std::size_t n, std::size_t* got);
bool write_bytes(std::FILE* file, const void* data, std::size_t n);

// One directory search (FindFirstFile / FindNextFile / FindClose).
class Search {
public:
    Search();
    ~Search();
    Search(Search&&) noexcept;
    Search& operator=(Search&&) noexcept;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // Starts a search for `pattern` (a folder, a backslash, and a name that may
    // hold * and ?); false when the folder does not exist or nothing matches,
    // or when the folder could not be listed: failed() tells which. On
    // success the first entry is current.
    bool start(const std::string& pattern);
    // Moves to the next entry; false (and the search is closed) at the end,
    // or when the listing failed before its end: failed() tells which.
    bool next();
    bool failed() const { return failed_; }
    void close();
    bool is_open() const;

    // The current entry: its name without folder, whether it is a folder
    // (a link to one counts, as FindFirstFile reports a junction), and
    // whether it is a link (symbolic link or junction) rather than what it
    // points at.
    const std::string& name() const { return name_; }
    bool is_directory() const { return directory_; }
    bool is_link() const { return link_; }

private:
    struct Impl;
    void set_current();
    std::unique_ptr<Impl> impl_;
    std::string name_;
    bool directory_ = false;
    bool link_ = false;
    bool failed_ = false;
};

}  // namespace platform::fs
