#include "files/unzip.h"

#include <cstdio>

#include "files/archive.h"
#include "files/files.h"
#include "files/paths.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

// Entry names are read into a buffer of this size, terminator included.
constexpr unsigned kNameBuffer = 1024;

// Writes the open entry to `target` through a file beside it; 0 or a negative code.
int write_entry(unzFile archive, const std::string& target) {
    const std::string partial = target + ".grnpart";
    platform::fs::File out = platform::fs::open_file(partial, "wb");
    if (!out) return UNZ_ERRNO;
    bool written = true;
    int err = read_entry(archive, [&](const char* data, std::size_t n) {
        written = std::fwrite(data, 1, n, out.get()) == n;
        return written;
    });
    const int closed = unzCloseCurrentFile(archive);  // UNZ_CRCERROR for damaged content
    if (err == UNZ_OK) err = closed;
    if (err == UNZ_OK && (!written || std::fflush(out.get()) != 0)) err = UNZ_ERRNO;
    if (std::fclose(out.release()) != 0 && err == UNZ_OK) err = UNZ_ERRNO;
    if (err == UNZ_OK && !platform::fs::replace_file(partial, target)) err = UNZ_ERRNO;
    if (err != UNZ_OK) platform::fs::delete_file(partial);
    return err;
}

int unpack_entry(unzFile archive, const std::string& folder, const char* entry_name, bool overwrite) {
    const std::string name = replace_all(entry_name, '/', '\\');
    if (!is_contained_entry_name(name)) return UNZ_OK;
    const std::string target = folder + name;
    mkpath(target);
    // A folder entry ends in a separator. (Judged on the entry name, not on the
    // target, so an archive without a folder part unpacks its top-level files.)
    if (name.back() == '\\') return UNZ_OK;
    if (!overwrite && platform::fs::open_file(target, "rb")) return UNZ_OK;
    const int err = unzOpenCurrentFile(archive);
    if (err != UNZ_OK) return err;
    return write_entry(archive, target);
}

}  // namespace

int unzip(const std::string& zip_path, bool overwrite, const std::atomic<bool>* stop) {
    UnzipArchive archive = open_unzip(zip_path);
    if (!archive) return UNZ_PARAMERROR;
    unz_global_info64 info;
    int err = unzGetGlobalInfo64(archive.get(), &info);
    if (err != UNZ_OK) return err;
    const std::string folder = folder_part_with_separator(zip_path);
    int result = UNZ_OK;
    for (ZPOS64_T i = 0; i < info.number_entry; ++i) {
        if (stop && stop->load()) return UNZ_INTERNALERROR;
        if (i > 0 && (err = unzGoToNextFile(archive.get())) != UNZ_OK) return err;
        char name[kNameBuffer + 1] = {};
        unz_file_info64 entry;
        err = unzGetCurrentFileInfo64(archive.get(), &entry, name, kNameBuffer, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) return err;
        // A longer name would arrive cut short and land under another name.
        if (entry.size_filename >= kNameBuffer) continue;
        const int entry_result = unpack_entry(archive.get(), folder, name, overwrite);
        if (result == UNZ_OK) result = entry_result;
    }
    return result;
}

}  // namespace grn::files
