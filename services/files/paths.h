#pragma once
// Pieces of Windows paths, as the file, hashing and transfer functions and the
// update loader cut them. Only the backslash separates; a path without one has
// no folder part and no name part.
#include <string>
#include <string_view>

namespace grn::files {

// "a\b\c.txt" -> "a\b"; empty without a backslash.
std::string folder_part(std::string_view path);
// "a\b\c.txt" -> "a\b\"; empty without a backslash.
std::string folder_part_with_separator(std::string_view path);
// "a\b\c.txt" -> "c.txt"; empty without a backslash, and for "a\b\".
std::string name_part(std::string_view path);
// The path with a backslash appended, unless it is empty or already ends in one.
std::string with_separator(std::string_view path);

// Every `from` turned into `to`.
std::string replace_all(std::string_view text, char from, char to);

// Whether an archive entry name (with "/" already turned into backslashes) stays
// inside the folder it is unpacked into: no leading backslash, no drive letter
// or other colon, no ".." component.
bool is_contained_entry_name(std::string_view name);

}  // namespace grn::files
