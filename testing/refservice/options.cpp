/*
 * Turns the command line into an Options struct by walking it in name/value pairs, and holds the
 * usage text and the default settings path. Text values are stored as given; only the two numeric
 * ones are checked here.
 */
#include "options.h"

#include <cstdlib>
#include <string_view>

namespace refservice {

// A namespace-level const is local to its source file by default; the extern declaration in
// options.h is what lets main.cpp link to it.
const char* const kUsage =
    "usage: refservice [--address A] [--port N] [--db FILE] [--version TEXT] [--config FILE]\n"
    "                  [--loader-files DIR] [--drop-uploads N]\n"
    "  --address A     the loopback address to listen on (default 127.0.0.1)\n"
    "  --port N        the port (0, the default: any free port)\n"
    "  --db FILE       SQLite database, created with its schema on first run (default: in memory)\n"
    "  --version TEXT  body of plugin/data/gravelrunner.ver (default 0.40.1460)\n"
    "  --config FILE   the service settings (default: the source tree's config/service.conf)\n"
    "  --loader-files DIR  the update loader's signed downloads, as tools/release writes them to\n"
    "                  OUT/service (Gravelrunner.zip, Gravelrunner.dll and their .sig files)\n"
    "  --drop-uploads N  tests: the first N rally stage result uploads are read and their\n"
    "                  connections closed unanswered, nothing stored (a send that fails)\n"
    "The first line on standard output is the port it listens on.\n";

std::string default_config_path() { return GRN_SERVICE_CONF_DEFAULT; }

// Options are stored as they are read: a repeated one keeps its last value, and a failure leaves
// the earlier ones already set.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Tested before the name is, so an unknown word at the end is reported as a missing value.
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(name);
            return false;
        }
        // The next word is taken whatever it looks like: "--db --port" names a database file
        // "--port".
        const char* value = argv[++i];
        if (name == "--port") {
            char* end = nullptr;
            long port = std::strtol(value, &end, 10);
            // An empty value needs its own test, since strtol then leaves `end` on the terminator
            // as after a full parse. "80x" stops at the x, and an overflowing number is clamped to
            // a limit of long, which the range rejects.
            if (*value == '\0' || *end != '\0' || port < 0 || port > 65535) {
                error = "bad port: " + std::string(value);
                return false;
            }
            options.port = static_cast<int>(port);
        } else if (name == "--address") {
            options.address = value;
        } else if (name == "--db") {
            options.db = value;
        } else if (name == "--version") {
            options.version = value;
        } else if (name == "--config") {
            options.config = value;
        } else if (name == "--loader-files") {
            options.loader_files = value;
        } else if (name == "--drop-uploads") {
            char* end = nullptr;
            long n = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || n < 0 || n > 1000) {
                error = "bad count: " + std::string(value);
                return false;
            }
            options.drop_uploads = static_cast<int>(n);
        } else {
            error = "unknown option: " + std::string(name);
            return false;
        }
    }
    return true;
}

}  // namespace refservice
