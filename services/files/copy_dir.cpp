// copy_dir on its own: the update loader links files.cpp for its unpacking
// and has no use for a folder copy.
#include "files/files.h"
#include "files/paths.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

bool is_dot_entry(const std::string& name) { return name == "." || name == ".."; }

bool copy_tree(const std::string& source, const std::string& destination, std::string* failed,
               const std::atomic<bool>* stop) {
    const std::string from = with_separator(source), to = with_separator(destination);
    platform::fs::Search search;
    if (!search.start(from + "*.*")) {
        if (failed) *failed = source;
        return false;
    }
    do {
        const std::string& name = search.name();
        if (search.is_directory()) {
            if (!is_dot_entry(name) && !copy_tree(from + name, to + name, failed, stop)) return false;
        } else {
            if (stop && stop->load()) {
                if (failed) *failed = to + name;
                return false;
            }
            mkpath(to + name);
            if (!platform::fs::copy_file(from + name, to + name, false)) {
                if (failed) *failed = to + name;
                return false;
            }
        }
    } while (search.next());
    // A listing cut short would copy part of the folder as if whole.
    if (search.failed()) {
        if (failed) *failed = source;
        return false;
    }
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
    // What was not listed was not checked.
    return search.failed() ? to : std::string();
}

}  // namespace

bool copy_dir(const std::string& source, const std::string& destination, std::string* failed,
              const std::atomic<bool>* stop) {
    const std::string blocked = first_blocked(source, destination);
    if (!blocked.empty()) {
        if (failed) *failed = blocked;
        return false;
    }
    mkpath(destination + "\\*.*");
    return copy_tree(source, destination, failed, stop);
}

}  // namespace grn::files
