#pragma once
// The service settings (config/service.conf), read at run time with the
// grammar the build uses for the client's copy: `key = value` lines, '#'
// comment lines, values are text.
#include <map>
#include <string>

namespace refservice {

class ConfigFile {
public:
    // False with a message in `error` when the file cannot be read or holds a
    // line that is not `key = value`.
    bool load(const std::string& path, std::string& error);
    // The value of `key`, or `fallback` when the file has none.
    std::string get(const std::string& key, const std::string& fallback = {}) const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace refservice
