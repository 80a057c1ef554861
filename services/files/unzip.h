#pragma once
// Unpacking a zip archive into its own folder: the script's `unzip` and the
// release tools' unpacking of the plug-in package; with package rules, the
// script's unpacking of a downloaded package.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace grn::files {

// Unpacks every entry of the archive at `zip_path` into the archive's folder,
// entry names below it with "/" turned into backslashes, creating folders as
// needed. An existing file is replaced only when `overwrite`; a read-only one
// never is. Entries that would land outside the folder (absolute names, drive
// letters, ".." components) and names too long to read whole are skipped.
// Each file is written beside its target and renamed into place once its
// content checked out, so a corrupt entry never leaves a partial file.
//
// Returns 0 when every entry was unpacked or deliberately skipped;
// UNZ_PARAMERROR (-102) when the archive cannot be opened (nothing written);
// minizip's code when its directory cannot be walked (what came before stays);
// otherwise the negative code of the first entry that failed (cannot be
// opened, read or created; UNZ_CRCERROR for damaged content), the other
// entries still unpacked. When another thread sets `stop` (looked at before
// each entry), UNZ_INTERNALERROR (-104): the entries before it stay.
int unzip(const std::string& zip_path, bool overwrite, const std::atomic<bool>* stop = nullptr);

// What a downloaded package may write. The bounds are four times the largest
// car package (49.3 MiB) and its largest file (a 7 MiB texture), rounded up
// (docs/catalogues.md): past them a package is not one of the service's, and
// it must not fill the player's disk.
struct PackageRules {
    std::string entry_folder;  // a plain folder name: every entry lies below "<entry_folder>\"
    std::uint64_t max_entry_bytes = 32ull << 20;
    std::uint64_t max_package_bytes = 200ull << 20;  // the entries' sizes together
    std::uint64_t max_entries = 4096;
};

// The code of a package that breaks its rules; nothing of it was written.
inline constexpr int kPackageRefused = -110;

// A downloaded package unpacked as `unzip` does, but only when all of its
// entries keep the rules, judged on the archive's directory before anything
// is written: each entry below the rules' folder (letter case ignored), no
// name that Windows takes for a device or that is one of the plug-ins' own
// files, no name too long to read whole, each entry and all of them together
// within the bounds. Otherwise kPackageRefused with `refusal` naming the
// first entry at fault and why. An entry that delivers more than its
// directory said fails as damaged (UNZ_CRCERROR).
int unzip_package(const std::string& zip_path, bool overwrite, const PackageRules& rules, std::string* refusal,
                  const std::atomic<bool>* stop = nullptr);

// Whether a path relative to the game folder ("\" separated) names one of the
// plug-ins' own files: the redirect files, the main plug-in, its package and
// their signatures, the loader, the settings and the caches. Letter case,
// "/" and the trailing dots and blanks Windows drops are ignored.
bool is_plugin_file(std::string_view path);

}  // namespace grn::files
