#include "files/unzip.h"

#include <cstdio>
#include <cstring>

#include "files/archive.h"
#include "files/files.h"
#include "files/paths.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

// Writes the open entry to `target` through a file beside it; 0 or a negative
// code. Anything but exactly the `declared` bytes is damaged content: minizip
// checks the CRC only of an entry read to its declared end, so a stream that
// ends early would otherwise pass as a whole, shorter file.
// Stopped part-way (`stop` is looked at between blocks), the partial file is
// removed like a damaged one's.
int write_entry(unzFile archive, const std::string& target, std::uint64_t declared, const std::atomic<bool>* stop) {
    const std::string partial = target + ".grnpart";
    platform::fs::File out = platform::fs::open_file(partial, "wb");
    if (!out) return UNZ_ERRNO;
    bool written = true, too_long = false, stopped = false;
    std::uint64_t left = declared;
    int err = read_entry(archive, [&](const char* data, std::size_t n) {
        if (stop && stop->load()) {
            stopped = true;
            return false;
        }
        if (n > left) {
            too_long = true;
            return false;
        }
        left -= n;
        written = platform::fs::write_bytes(out.get(), data, n);
        return written;
    });
    const int closed = unzCloseCurrentFile(archive);  // UNZ_CRCERROR for damaged content
    if (stopped)
        err = UNZ_INTERNALERROR;
    else if (too_long || (err == UNZ_OK && left != 0))
        err = UNZ_CRCERROR;
    else if (!written)
        err = UNZ_ERRNO;
    else if (err == UNZ_OK)
        err = closed;
    if (err == UNZ_OK && !platform::fs::flush_to_disk(out.get())) err = UNZ_ERRNO;
    if (std::fclose(out.release()) != 0 && err == UNZ_OK) err = UNZ_ERRNO;
    if (err == UNZ_OK && !platform::fs::replace_file(partial, target)) err = UNZ_ERRNO;
    if (err != UNZ_OK) platform::fs::delete_file(partial);
    return err;
}

int unpack_entry(unzFile archive, const std::string& folder, const char* entry_name, bool overwrite,
                 std::uint64_t declared, const std::string& first_as, const std::atomic<bool>* stop) {
    const std::string name = replace_all(entry_name, '/', '\\');
    if (!is_contained_entry_name(name)) return UNZ_OK;
    const std::size_t cut = name.find('\\');
    const std::string target = folder + (first_as.empty() || cut == std::string::npos ? name : first_as + name.substr(cut));
    mkpath(target);
    // A folder entry ends in a separator. (Judged on the entry name, not on the
    // target, so an archive without a folder part unpacks its top-level files.)
    if (name.back() == '\\') return UNZ_OK;
    if (!overwrite && platform::fs::open_file(target, "rb")) return UNZ_OK;
    const int err = unzOpenCurrentFile(archive);
    if (err != UNZ_OK) return err;
    return write_entry(archive, target, declared, stop);
}

}  // namespace

int unpack_entries(unzFile archive, const unz_global_info64& info, const std::string& folder, bool overwrite,
                   const std::atomic<bool>* stop, const std::string& first_as) {
    int result = UNZ_OK, err = UNZ_OK;
    for (ZPOS64_T i = 0; i < info.number_entry; ++i) {
        if (stop && stop->load()) return UNZ_INTERNALERROR;
        if (i > 0 && (err = unzGoToNextFile(archive)) != UNZ_OK) return err;
        char name[kEntryNameBuffer + 1] = {};
        unz_file_info64 entry;
        err = unzGetCurrentFileInfo64(archive, &entry, name, kEntryNameBuffer, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) return err;
        // A longer name would arrive cut short and land under another name.
        if (entry.size_filename >= kEntryNameBuffer) continue;
        // A name that did not arrive whole (a failed read leaves it short or
        // empty) would skip the entry as if there were nothing to unpack.
        if (std::strlen(name) != entry.size_filename) return UNZ_BADZIPFILE;
        const int entry_result =
            unpack_entry(archive, folder, name, overwrite, entry.uncompressed_size, first_as, stop);
        if (result == UNZ_OK) result = entry_result;
    }
    return result;
}

int unzip(const std::string& zip_path, bool overwrite, const std::atomic<bool>* stop) {
    UnzipArchive archive = open_unzip(zip_path);
    if (!archive) return UNZ_PARAMERROR;
    unz_global_info64 info;
    const int err = unzGetGlobalInfo64(archive.get(), &info);
    if (err != UNZ_OK) return err;
    return unpack_entries(archive.get(), info, folder_part_with_separator(zip_path), overwrite, stop);
}

}  // namespace grn::files
