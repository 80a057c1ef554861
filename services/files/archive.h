#pragma once
// Owners for minizip's handles, and the reading loop the file and hashing
// functions share. Archives are read and written through the platform's file
// layer, so their paths follow the game's Windows rules on every platform.
#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace grn::files {

struct UnzipCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
// An archive opened for reading, positioned at its first entry.
using UnzipArchive = std::unique_ptr<void, UnzipCloser>;

// minizip's file access through platform::fs, for unzOpen2_64 and zipOpen2_64.
zlib_filefunc64_def* archive_file_functions();

// nullptr when the file is missing or not a zip archive.
UnzipArchive open_unzip(const std::string& path);

// Makes the member `name` (entry names use "/") the open entry of `archive`,
// found ignoring letter case; false when it is missing or cannot be opened.
bool open_member(unzFile archive, const std::string& name);

// Entry names are read into a buffer of this size, terminator included; a
// longer name would arrive cut short and land under another name.
inline constexpr unsigned kEntryNameBuffer = 1024;

// The unpacking loop of `unzip` (unzip.h), from the archive's first entry,
// for callers that judged the archive's directory first. Each entry may
// deliver at most the size its directory gave: more is damaged content.
// With `first_as`, each entry's first name component lands under that name
// instead (a package unpacks beside its folder before it takes its place).
int unpack_entries(unzFile archive, const unz_global_info64& info, const std::string& folder, bool overwrite,
                   const std::atomic<bool>* stop, const std::string& first_as = {});

// Bytes handed to a consumer per call when an entry or file is read.
inline constexpr std::size_t kReadBlock = 64 * 1024;

// Reads the open entry to its end, handing every non-empty block to
// `consume(const char*, size_t)`, which returns false to stop. Returns 0 when
// the entry was read to its end, minizip's negative code on a read error, and
// 1 when the consumer stopped. The entry stays open.
template <class Consume>
int read_entry(unzFile archive, Consume&& consume) {
    std::vector<char> block(kReadBlock);
    for (;;) {
        const int n = unzReadCurrentFile(archive, block.data(), static_cast<unsigned>(block.size()));
        if (n < 0) return n;
        if (n == 0) return 0;
        if (!consume(block.data(), static_cast<std::size_t>(n))) return 1;
    }
}

}  // namespace grn::files
