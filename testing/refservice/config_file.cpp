/*
 * Reads `key = value` settings into a map and answers lookups from it. Lines are parsed into a
 * local map that replaces the member only after the last one has passed, so a failed load leaves
 * the earlier settings in place.
 */
#include "config_file.h"

#include <fstream>

namespace refservice {

namespace {

std::string trim(const std::string& s) {
    // The carriage return counts as blank, so files with Windows line ends read the same.
    const char* blanks = " \t\r";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool is_key(const std::string& key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    for (char c : key)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

}  // namespace

bool ConfigFile::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        auto eq = text.find('=');
        // A line without '=' gets an empty key, which is_key refuses, so eq + 1 below always
        // starts from a real position.
        std::string key = eq == std::string::npos ? std::string() : trim(text.substr(0, eq));
        if (!is_key(key)) {
            error = path + ":" + std::to_string(number) + ": not a `key = value` line";
            return false;
        }
        // Only the first '=' splits: "a = b=c" stores "b=c". A repeated key keeps its last value.
        values[key] = trim(text.substr(eq + 1));
    }
    values_ = std::move(values);
    return true;
}

std::string ConfigFile::get(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

}  // namespace refservice
