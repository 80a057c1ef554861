#pragma once
// The rules a downloaded package unpacks under: its own folder only, never
// the plug-ins' own files, within bounds. Kept apart from unzip.h so that the
// update loader, which unpacks only its own signed package, links none of it.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace grn::files {

// What a downloaded package may write. The bounds are four times the largest
// car package (49.3 MiB) and its largest file (a 7 MiB texture), rounded up
// (docs/catalogues.md): past them a package is not one of the service's, and
// it must not fill the player's disk.
struct PackageRules {
    std::string entry_folder;  // a plain folder name: every entry lies below "<entry_folder>\"
    std::uint64_t max_entry_bytes = 32ull << 20;
    std::uint64_t max_package_bytes = 200ull << 20;  // the entries' sizes together
    std::uint64_t max_entries = 4096;
    // The new folder is left beside the old one ("<folder>.grnnew") for the
    // caller to swap in, and the folder itself is not touched.
    bool prepare_only = false;
};

// The code of a package that breaks its rules; nothing of it was written.
inline constexpr int kPackageRefused = -110;

// A downloaded package unpacked as `unzip` does, but only when all of its
// entries keep the rules, judged on the archive's directory before anything
// is written: each entry below the rules' folder (letter case ignored), no
// name that Windows takes for a device or that is one of the plug-ins' own
// files, no name too long to read whole, each entry and all of them together
// within the bounds. Otherwise kPackageRefused with `refusal` naming the
// first entry at fault and why. An entry that delivers more or fewer bytes
// than its directory said fails as damaged (UNZ_CRCERROR).
//
// The package's folder changes whole or not at all: it is made anew beside
// itself ("<folder>.grnnew", its own files first, the entries over them) and
// put in its place only when every entry unpacked; otherwise, a stop
// included, the folder keeps every file it had. A stop in the swap itself
// leaves the folder missing (and the next unpacking puts the old one back
// before it starts). With `prepare_only`, a whole unpacking ends with
// "<folder>.grnnew" made (when the archive holds an entry or the folder a
// file) and the folder as it was; any other ends with neither changed.
int unzip_package(const std::string& zip_path, bool overwrite, const PackageRules& rules, std::string* refusal,
                  const std::atomic<bool>* stop = nullptr);

// Whether Windows opens a file of this name (one path component) as a device:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 with the superscript
// digits, in any letter case, whatever follows after a dot or blanks
// ("nul.txt", "COM1 .x").
bool is_device_name(std::string_view name);

// Whether a path relative to the game folder ("\" separated) names one of the
// plug-ins' own files: the redirect files, the main plug-in, its package and
// their signatures, the loader, the settings and the caches. Letter case,
// "/" and the trailing dots and blanks Windows drops are ignored.
bool is_plugin_file(std::string_view path);

}  // namespace grn::files
