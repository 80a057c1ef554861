#include "files/package.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "files/archive.h"
#include "files/files.h"
#include "platform/fs.h"
#include "files/paths.h"

namespace grn::files {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A path's components as Windows resolves them: lower case, the trailing dots
// and blanks it drops gone, "." and empty components left out.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    const std::string p = lower(replace_all(path, '/', '\\'));
    std::size_t pos = 0;
    while (pos <= p.size()) {
        std::size_t end = p.find('\\', pos);
        if (end == std::string::npos) end = p.size();
        std::string c = p.substr(pos, end - pos);
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        if (!c.empty()) out.push_back(c);
        pos = end + 1;
    }
    return out;
}

// Why the entry breaks the rules, or empty. `total` and `count` gather the
// entries judged so far; each bound is checked before it is added to.
std::string judge_entry(const char* raw_name, const unz_file_info64& entry, const std::string& archive_folder,
                        const PackageRules& rules, std::uint64_t& total, std::uint64_t& count) {
    // minizip reports the full length even when the copied name is cut. 1023 characters still fit
    // with the terminator; 1024 are refused.
    if (entry.size_filename >= kEntryNameBuffer) return "a name too long";
    if (count >= rules.max_entries) return "more than " + std::to_string(rules.max_entries) + " entries";
    ++count;
    const std::string name = replace_all(raw_name, '/', '\\');
    if (!is_contained_entry_name(name)) return "outside the archive's folder";
    // The first component is the folder's name exactly, letter case aside:
    // "base." is that folder on Windows but another one on other systems.
    const std::size_t cut = name.find('\\');
    const std::string first = lower(name.substr(0, cut));
    // With the folder "cars", "Cars\a.txt" passes, while a bare "cars" has no separator and is
    // refused. An empty folder rule, or one holding a separator, refuses every entry.
    if (rules.entry_folder.empty() || first != lower(rules.entry_folder) ||
        rules.entry_folder.find_first_of("\\/") != std::string::npos || cut == std::string::npos)
        return "not below " + rules.entry_folder + "\\";
    // Names with ".." must be refused before this point: components drops such a part instead of
    // resolving it.
    const std::vector<std::string> parts = components(name);
    for (const std::string& c : parts)
        if (is_device_name(c)) return "a device name";
    if (is_plugin_file(archive_folder + name)) return "one of the plug-ins' own files";
    if (entry.uncompressed_size > rules.max_entry_bytes)
        return "larger than " + std::to_string(rules.max_entry_bytes) + " bytes";
    // Compared with the room left, because adding a huge declared size to the total could wrap
    // around. With 190 of 200 MiB used, 10 MiB fits and 11 does not; min keeps the subtraction
    // from going below zero.
    if (entry.uncompressed_size > rules.max_package_bytes - std::min(total, rules.max_package_bytes))
        return "the package past " + std::to_string(rules.max_package_bytes) + " bytes";
    total += entry.uncompressed_size;
    return {};
}

constexpr char kNewFolder[] = ".grnnew";
constexpr char kOldFolder[] = ".grnold";

// The package's folder is made anew beside itself (its own files copied
// first, the entries over them) and swapped in only when every entry was
// unpacked whole: a damaged or failed unpacking leaves the folder as it was.
// A stop between the swap's two renames leaves the folder missing, which its
// checks read as "unpack again", and the old one beside it, which the next
// unpacking puts back first.
int unpack_whole(unzFile archive, const unz_global_info64& info, const std::string& folder, const std::string& name,
                 bool overwrite, bool prepare_only, const std::atomic<bool>* stop) {
    const std::string target = folder + name, fresh = target + kNewFolder, old = target + kOldFolder;
    // A prepared folder is swapped in by its caller's change, which also
    // owns what a stop in that change left beside the folder.
    if (!prepare_only) {
        if (!is_dir(target) && is_dir(old)) platform::fs::rename_folder(old, target);
        if (!deltree(old)) return UNZ_ERRNO;
    }
    if (!deltree(fresh)) return UNZ_ERRNO;
    if (is_dir(target) && !copy_dir(target, fresh)) {
        deltree(fresh);
        return UNZ_ERRNO;
    }
    int result = unpack_entries(archive, info, folder, overwrite, stop, name + kNewFolder);
    if (prepare_only) {
        if (result != UNZ_OK) deltree(fresh);
        return result;
    }
    if (result == UNZ_OK && !is_dir(fresh)) return UNZ_OK;  // nothing to unpack: the folder stays
    if (result == UNZ_OK && is_dir(target) && !platform::fs::rename_folder(target, old)) result = UNZ_ERRNO;
    if (result == UNZ_OK && !platform::fs::rename_folder(fresh, target)) {
        platform::fs::rename_folder(old, target);
        result = UNZ_ERRNO;
    }
    deltree(result == UNZ_OK ? old : fresh);
    return result;
}

}  // namespace

bool is_device_name(std::string_view name) {
    std::string base = lower(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (base == d) return true;
    if (base.size() != 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) return false;
    // The digits, and the superscripts one, two and three as the game's code
    // page (Windows-1252) spells them: Windows keeps those ports too.
    const auto digit = static_cast<unsigned char>(base[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
}

int unzip_package(const std::string& zip_path, bool overwrite, const PackageRules& rules, std::string* refusal,
                  const std::atomic<bool>* stop) {
    UnzipArchive archive = open_unzip(zip_path);
    if (!archive) return UNZ_PARAMERROR;
    unz_global_info64 info;
    int err = unzGetGlobalInfo64(archive.get(), &info);
    if (err != UNZ_OK) return err;
    const std::string folder = folder_part_with_separator(zip_path);
    std::uint64_t total = 0, count = 0;
    for (ZPOS64_T i = 0; i < info.number_entry; ++i) {
        if (stop && stop->load()) return UNZ_INTERNALERROR;
        if (i > 0 && (err = unzGoToNextFile(archive.get())) != UNZ_OK) return err;
        char name[kEntryNameBuffer + 1] = {};
        unz_file_info64 entry;
        err = unzGetCurrentFileInfo64(archive.get(), &entry, name, kEntryNameBuffer, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) return err;
        const std::string why = judge_entry(name, entry, folder, rules, total, count);
        if (!why.empty()) {
            if (refusal) *refusal = "entry \"" + std::string(name) + "\": " + why;
            return kPackageRefused;
        }
    }
    if (info.number_entry > 0 && (err = unzGoToFirstFile(archive.get())) != UNZ_OK) return err;
    return unpack_whole(archive.get(), info, folder, rules.entry_folder, overwrite, rules.prepare_only, stop);
}

bool is_plugin_file(std::string_view path) {
    const std::vector<std::string> parts = components(path);
    if (parts.empty()) return false;
    std::string joined;
    for (const std::string& c : parts) joined += (joined.empty() ? "" : "\\") + c;
    // Matched against `joined`, so these must be lower case with single backslashes:
    // "GrnData/Redirect.TXT." arrives as "grndata\redirect.txt".
    static const char* const kFiles[] = {
        "grndata\\redirect",         "grndata\\redirect.txt",         "plugins\\redirect",
        "plugins\\redirect.txt",     "grndata\\gravelrunner.dll",     "grndata\\gravelrunner.dll.sig",
        "grndata\\gravelrunner.zip", "grndata\\gravelrunner.zip.sig", "gravelrunner.ini",
        "support\\gravelrunner.luac",
    };
    for (const char* f : kFiles)
        if (joined == f) return true;
    // The caches, and every plug-in with its files.
    return (parts.size() > 1 && parts[0] == "grndata" && parts[1] == "cache") || parts[0] == "plugins";
}

}  // namespace grn::files
