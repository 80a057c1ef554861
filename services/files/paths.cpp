#include "files/paths.h"

#include <algorithm>

namespace grn::files {
namespace {

// "..", and the forms that may reach the parent as well: Windows drops trailing
// dots and blanks of a path component, so a component of dots and blanks with
// two or more dots is not taken as a name.
bool is_parent_reference(std::string_view component) {
    if (component.find_first_not_of(". ") != std::string_view::npos) return false;
    return std::count(component.begin(), component.end(), '.') >= 2;
}

}  // namespace

std::string folder_part(std::string_view path) {
    const std::size_t cut = path.rfind('\\');
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

std::string folder_part_with_separator(std::string_view path) {
    const std::size_t cut = path.rfind('\\');
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string name_part(std::string_view path) {
    const std::size_t cut = path.rfind('\\');
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(cut + 1));
}

std::string with_separator(std::string_view path) {
    std::string out(path);
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out;
}

std::string replace_all(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out)
        if (c == from) c = to;
    return out;
}

bool is_contained_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '\\' || name.find(':') != std::string_view::npos) return false;
    std::size_t pos = 0;
    while (pos <= name.size()) {
        std::size_t end = name.find('\\', pos);
        if (end == std::string_view::npos) end = name.size();
        if (is_parent_reference(name.substr(pos, end - pos))) return false;
        pos = end + 1;
    }
    return true;
}

}  // namespace grn::files
