#include "handlers.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts.h"
#include "catalogue.h"
#include "demo_game.h"
#include "hotlaps.h"
#include "options.h"
#include "rallies.h"

namespace refservice {

namespace {

// plugin/<build>/<script>: the scripts of every client build, by name.
Response scripts(const Request& request, Context& context) {
    const std::string rest = request.path.substr(std::string("plugin/").size());
    const std::size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string::npos) return not_found();
    for (std::size_t i = 0; i < slash; ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return not_found();
    const std::string script = rest.substr(slash + 1);
    if (script == "login.php") return login(request, context);
    if (script == "rally.php") return rally(request, context);
    if (script == "rally_cont.php") return rally_continue(request, context);
    if (script == "hotlap.php") return hotlap(request, context);
    const std::string php = ".php";
    if (script.size() > php.size() && script.compare(script.size() - php.size(), php.size(), php) == 0)
        return catalogue(script.substr(0, script.size() - php.size()));
    return not_found();
}

// plugin/data/<package>: the service's downloads, plain and unsigned, made by
// the same generator as the demo game folder.
Response package(const Request& request, Context&) {
    const demo::Package* p = demo::find_package(request.path.substr(std::string("plugin/data/").size()));
    if (!p) return not_found();
    Response r = ok(p->bytes);
    r.content_type = "application/zip";
    return r;
}

// The update loader's downloads, exactly these names: the files the release
// tool wrote (signed with the key the loader under test verifies with), read
// afresh on each request so a new release needs no restart. Without a folder,
// or without the file, a 404, as a service that has not published one.
constexpr const char* kLoaderFiles[] = {"Gravelrunner.zip", "Gravelrunner.zip.sig", "Gravelrunner.dll",
                                        "Gravelrunner.dll.sig"};

Response loader_file(const Request& request, Context& context) {
    if (context.options.loader_files.empty()) return not_found();
    // The route names the file: only the four above reach here.
    const std::string name = request.path.substr(std::string("plugin/data/").size());
    std::ifstream in(std::filesystem::path(context.options.loader_files) / name, std::ios::binary);
    if (!in) return not_found();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return not_found();
    Response r = ok(bytes.str());
    r.content_type = "application/octet-stream";
    return r;
}

}  // namespace

void register_handlers(Router& router) {
    router.add("GET", "plugin/data/gravelrunner.ver", version_file);
    for (const char* name : kLoaderFiles) router.add("GET", std::string("plugin/data/") + name, loader_file);
    router.add_prefix("GET", "plugin/data/", package);
    router.add_prefix("GET", "plugin/", scripts);
}

Response version_file(const Request&, Context& context) { return ok(context.options.version); }

}  // namespace refservice
