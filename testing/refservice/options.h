#pragma once
// Command-line options of the reference service.
#include <string>

namespace refservice {

struct Options {
    std::string address = "127.0.0.1";  // a loopback address to listen on
    int port = 0;                       // 0: any free port
    std::string db = ":memory:";        // SQLite file, created with its schema on first use
    std::string version = "0.40.1460";  // the text of plugin/data/gravelrunner.ver
    std::string config;                 // config/service.conf; empty: the source tree's
    std::string loader_files;           // the release tool's service/ folder; empty: none served
    // Tests of a lost reply: the replies to this many stage result uploads
    // are not sent (the result is stored; the connection just closes).
    int lose_upload_replies = 0;
    // Tests of a failed send: this many stage result uploads are read whole
    // and their connections closed unanswered, nothing stored (the network
    // failing on the way).
    int drop_uploads = 0;
};

// Reads --address A, --port N, --db FILE, --version TEXT, --config FILE,
// --loader-files DIR, --drop-uploads N. False with a message in `error` on an
// unknown option, a missing value, a bad port or a bad count.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error);

extern const char* const kUsage;

// The source tree's config/service.conf, which the service reads unless told otherwise.
std::string default_config_path();

}  // namespace refservice
