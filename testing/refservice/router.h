#pragma once
// Which handler answers a request: by method and path (the target up to '?'),
// exact paths first, then the longest matching prefix; nothing matching is a
// 404. A handler is one function; handlers.cpp registers them all.
#include <functional>
#include <string>
#include <vector>

#include "message.h"

namespace refservice {

class Database;
class ConfigFile;
struct Options;

// What a handler may use besides its request.
struct Context {
    Database& db;
    const ConfigFile& config;
    const Options& options;
};

using Handler = std::function<Response(const Request&, Context&)>;

class Router {
public:
    void add(std::string method, std::string path, Handler handler);
    void add_prefix(std::string method, std::string prefix, Handler handler);
    Response route(const Request& request, Context& context) const;

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace refservice
