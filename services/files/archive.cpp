/*
 * Opens an archive as an owning handle and selects one member in it for reading.
 */
#include "files/archive.h"

#include "platform/fs.h"

namespace grn::files {

UnzipArchive open_unzip(const std::string& path) {
    const std::string native = platform::fs::native_path(path);
    if (native.empty()) return nullptr;
    return UnzipArchive(unzOpen64(native.c_str()));
}

bool open_member(unzFile archive, const std::string& name) {
    constexpr int kIgnoreCase = 2;
    // Opening works on whichever entry was located last, so the search comes first.
    return unzLocateFile(archive, name.c_str(), kIgnoreCase) == UNZ_OK && unzOpenCurrentFile(archive) == UNZ_OK;
}

}  // namespace grn::files
