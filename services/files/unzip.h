#pragma once
// Unpacking a zip archive into its own folder: the script's `unzip` and the
// loader's and release tools' unpacking of the plug-in package. A downloaded
// package unpacks under its rules (package.h).
#include <atomic>
#include <string>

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

}  // namespace grn::files
