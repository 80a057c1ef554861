#include "files/files.h"

#include "files/paths.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

bool is_dot_entry(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

int mkpath(const std::string& path) {
    const std::string folder = folder_part(path);
    if (folder.empty()) return 1;
    if (platform::fs::make_directory(folder) != platform::fs::MakeDir::failed) return 1;
    // The parent may be missing: for "a\b\c" this call creates "a", and the retry below then makes
    // "a\b".
    mkpath(folder);
    return platform::fs::make_directory(folder) != platform::fs::MakeDir::failed ? 1 : 0;
}

namespace {

// A link (symbolic link or junction) goes, never what it points at: the
// player's files at its target are not the folder's.
void remove_link(const std::string& path, bool to_folder) {
    if (to_folder)
        platform::fs::remove_directory(path);
    else
        platform::fs::delete_file(path);
}

}  // namespace

namespace {

void remove_below(const std::string& folder, const std::atomic<bool>* stop) {
    platform::fs::Attributes a;
    if (platform::fs::attributes(folder, &a) && a.link) return remove_link(folder, a.directory);
    platform::fs::Search search;
    if (!search.start(folder + "\\*.*")) return;
    do {
        if (stop && stop->load()) return;
        const std::string& name = search.name();
        const std::string path = folder + "\\" + name;
        if (is_dot_entry(name)) continue;
        if (search.is_link()) {
            remove_link(path, search.is_directory());
        } else if (search.is_directory()) {
            remove_below(path, stop);
        } else {
            remove_read_only(path);
            platform::fs::delete_file(path);
        }
    } while (search.next());
    search.close();
    platform::fs::remove_directory(folder);
}

}  // namespace

// What failed on the way shows in what is left: the one answer a caller
// needs, and the same whether a delete, a listing or a stop cut it short.
bool deltree(const std::string& folder, const std::atomic<bool>* stop) {
    remove_below(folder, stop);
    platform::fs::Attributes a;
    return !platform::fs::attributes(folder, &a);
}

bool is_dir(const std::string& path) {
    platform::fs::Attributes a;
    return platform::fs::attributes(path, &a) && a.directory;
}

bool is_file(const std::string& path) {
    platform::fs::Attributes a;
    return platform::fs::attributes(path, &a) && !a.directory;
}

void remove_read_only(const std::string& path) {
    platform::fs::Attributes a;
    if (platform::fs::attributes(path, &a) && a.read_only) platform::fs::set_read_only(path, false);
}

}  // namespace grn::files
