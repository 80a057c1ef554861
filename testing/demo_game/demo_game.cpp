#include "demo_game.h"

#include <filesystem>
#include <fstream>

namespace demo {

namespace fs = std::filesystem;

namespace {

struct File {
    const char* path;
    const char* text;
};

// The host's files as far as the plug-in reads them; more join as the
// catalogues that name them do.
const File kFiles[] = {
    {"cars/cars.ini",
     "[Car00]\nCarName=Demo Car 0\nFileName=cars\\demo0.sgc\n\n"
     "[Car01]\nCarName=Demo Car 1\nFileName=cars\\demo1.sgc\n"},
    {"Maps/Tracks.ini", "[Map10]\nTrackName=Demo Stage 10\nStageLength=5000\n"},
    {"savedgames/demo.lsp", "; demo setup\n"},
};

const char* const kFolders[] = {"grndata", "grndata/cache", "plugins", "savedgames", "cars", "Maps", "Physics"};

}  // namespace

bool lay_out_game_folder(const std::string& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const char* f : kFolders) {
        fs::create_directories(fs::path(dir) / f, ec);
        if (ec) {
            error = "cannot create " + (fs::path(dir) / f).string() + ": " + ec.message();
            return false;
        }
    }
    for (const File& f : kFiles) {
        const fs::path p = fs::path(dir) / f.path;
        if (fs::exists(p)) continue;
        std::ofstream out(p, std::ios::binary);
        out << f.text;
        if (!out) {
            error = "cannot write " + p.string();
            return false;
        }
    }
    return true;
}

bool write_redirect(const std::string& dir, const std::string& host, std::string& error) {
    const fs::path p = fs::path(dir) / "grndata" / "redirect";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << host;  // no line break: the file is read verbatim
    if (!out) {
        error = "cannot write " + p.string();
        return false;
    }
    return true;
}

}  // namespace demo
