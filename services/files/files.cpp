#include "files/files.h"

#include "files/paths.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

bool is_dot_entry(const std::string& name) { return name == "." || name == ".."; }

bool copy_tree(const std::string& source, const std::string& destination, std::string* failed) {
    const std::string from = with_separator(source), to = with_separator(destination);
    platform::fs::Search search;
    if (!search.start(from + "*.*")) {
        if (failed) *failed = source;
        return false;
    }
    do {
        const std::string& name = search.name();
        if (search.is_directory()) {
            if (!is_dot_entry(name) && !copy_tree(from + name, to + name, failed)) return false;
        } else {
            mkpath(to + name);
            if (!platform::fs::copy_file(from + name, to + name, false)) {
                if (failed) *failed = to + name;
                return false;
            }
        }
    } while (search.next());
    return true;
}

// The first path below `destination` the copy would have to replace and
// cannot: a read-only file, a folder where a file goes, a file where a folder
// goes. Empty when there is none (or the source cannot be searched).
std::string first_blocked(const std::string& source, const std::string& destination) {
    const std::string from = with_separator(source), to = with_separator(destination);
    platform::fs::Search search;
    if (!search.start(from + "*.*")) return {};
    do {
        const std::string& name = search.name();
        if (is_dot_entry(name)) continue;
        platform::fs::Attributes there;
        const bool exists = platform::fs::attributes(to + name, &there);
        if (search.is_directory()) {
            if (exists && !there.directory) return to + name;
            std::string below = first_blocked(from + name, to + name);
            if (!below.empty()) return below;
        } else if (exists && (there.directory || there.read_only)) {
            return to + name;
        }
    } while (search.next());
    return {};
}

}  // namespace

int mkpath(const std::string& path) {
    const std::string folder = folder_part(path);
    if (folder.empty()) return 1;
    if (platform::fs::make_directory(folder) != platform::fs::MakeDir::failed) return 1;
    mkpath(folder);
    return platform::fs::make_directory(folder) != platform::fs::MakeDir::failed ? 1 : 0;
}

void deltree(const std::string& folder) {
    platform::fs::Search search;
    if (!search.start(folder + "\\*.*")) return;
    do {
        const std::string& name = search.name();
        const std::string path = folder + "\\" + name;
        if (search.is_directory()) {
            if (!is_dot_entry(name)) deltree(path);
        } else {
            remove_read_only(path);
            platform::fs::delete_file(path);
        }
    } while (search.next());
    search.close();
    platform::fs::remove_directory(folder);
}

bool copy_dir(const std::string& source, const std::string& destination, std::string* failed) {
    const std::string blocked = first_blocked(source, destination);
    if (!blocked.empty()) {
        if (failed) *failed = blocked;
        return false;
    }
    mkpath(destination + "\\*.*");
    return copy_tree(source, destination, failed);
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
