#include "demo_game.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "demo_catalogue.h"
#include "zip_builder.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// Synthetic content in the shapes the host uses, the same bytes on every run:
// each file's generator is seeded with the file's own name.
class Rng {
public:
    explicit Rng(std::string_view seed) {
        for (char c : seed) state_ = (state_ ^ static_cast<unsigned char>(c)) * 16777619u;
        if (state_ == 0) state_ = 1;
    }
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    std::uint32_t state_ = 2166136261u;
};

// A physics or setup file: the host's nested lists of names and numbers.
std::string lsp_text(std::string_view seed, std::size_t size) {
    static const char* const kNames[] = {"MaxRPM",        "Inertia",  "SpringRate", "DamperBump",
                                         "DamperRebound", "Friction", "Stiffness",  "Mass",
                                         "LockAngle",     "Ratio",    "Torque",     "Grip"};
    Rng rng(seed);
    std::string out = "((\"" + std::string(seed) + "\"\n";
    int section = 0;
    while (out.size() < size) {
        out += "  (\"Section" + std::to_string(section++) + "\"\n";
        const std::uint32_t lines = 4 + rng.below(12);
        for (std::uint32_t i = 0; i < lines; ++i) {
            out += "\t";
            out += kNames[rng.below(sizeof kNames / sizeof kNames[0])];
            out += "\t" + std::to_string(rng.below(100000)) + "." + std::to_string(rng.below(1000000)) + "\n";
        }
        out += "  )\n";
    }
    return out + "))";
}

// Binary data: a header naming the file, then numbers without much order.
std::string binary_data(std::string_view seed, std::size_t size) {
    Rng rng(seed);
    std::string out = "RBR\x1a" + std::string(seed);
    out += '\0';
    while (out.size() < size) {
        const std::uint32_t v = rng.next();
        for (int i = 0; i < 4 && out.size() < size; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    return out;
}

std::string ini_text(std::string_view seed) {
    Rng rng(seed);
    std::string out = "[Repair]\n";
    for (int i = 0; i < 24; ++i)
        out += "Part" + std::to_string(i) + " = " + std::to_string(60 + rng.below(600)) + "\n";
    return out;
}

std::string slashes(std::string_view windows) {
    std::string s(windows);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// The common physics files; the service publishes its own physics.lsp, so a
// stock installation differs from the service's files until they are installed.
std::string common_file(std::string_view name, bool service) {
    const std::string key = "Physics/" + slashes(name);
    if (name == "physics.dat") return binary_data(key, 2560 * 1024);
    std::string text = lsp_text(key, name == "physics.lsp" ? 48 * 1024 : 12 * 1024);
    if (service && name == "physics.lsp")
        text += "\n; online rally rules\n" + lsp_text("service " + key, 4096);
    return text;
}

std::string car_file(std::string_view slot, std::string_view name) {
    const std::string key = "Physics/" + std::string(slot) + "/" + slashes(name);
    if (name == "repair.ini") return ini_text(key);
    return lsp_text(key, 4096 + Rng(key).below(12 * 1024));
}

std::string physics_archive() {
    std::vector<ZipEntry> entries;
    for (std::string_view name : kCommonFiles)
        entries.push_back({"Physics/" + slashes(name), common_file(name, false)});
    for (std::string_view slot : kSlotFolders)
        for (std::string_view name : kCarFiles)
            entries.push_back({"Physics/" + std::string(slot) + "/" + slashes(name), car_file(slot, name)});
    return build_zip(entries);
}

// The service's physics of a car: not the stock files of the slot it came
// from, so an installed car is told from the host's own.
std::string service_car_file(std::string_view path, std::string_view name) {
    const std::string key = "service Physics/" + std::string(path) + "/" + slashes(name);
    if (name == "repair.ini") return ini_text(key);
    return lsp_text(key, 24 * 1024 + Rng(key).below(40 * 1024));
}

// A car model's file as the host ships it (`service` false) or as the service
// publishes it: the two differ, so a fresh game folder has every model to fetch.
std::string model_file(const Car& car, std::string_view suffix, bool service) {
    const std::string key = std::string(service ? "service " : "") + "Cars/" + std::string(car.model_path) +
                            "/" + std::string(car.model_file) + std::string(suffix);
    if (suffix == ".sgc") return binary_data(key, service ? 96 * 1024 : 80 * 1024);
    if (suffix == ".dds") return binary_data(key, 48 * 1024);
    return ini_text(key);
}

// The host's car list in its own layout: one section per slot, quoted paths.
std::string car_list() {
    std::string out;
    for (std::size_t i = 0; i < kCars.size(); ++i) {
        const Car& c = kCars[i];
        const std::string model = "Cars\\" + std::string(c.model_path) + "\\";
        const std::string file = model + std::string(c.model_file);
        out += "[Car0" + std::to_string(i) + "]\n";
        out += "CarName=\"" + std::string(kCarNames[i]) + "\"\n";
        out += "FileName=\"" + file + ".sgc\"\n";
        out += "IniFile=\"" + file + ".ini\"\n";
        out += "ShaderFile=\"" + file + "_shaders.ini\"\n";
        out += "ShaderSettings=\"" + file + "_shader_settings\"\n";
        out += "TexturePath=\"" + model + "Textures\\\"\n\n";
    }
    return out;
}

// Saved setups: slot files named by slot number.
const char* const kSavedSetups[] = {"0slot_gravel.lsp", "3slot_tarmac.lsp", "5slot_gravel.lsp",
                                    "5slot_snow.lsp"};

std::string track_file(int id, std::string_view name) {
    Rng rng(name);
    return binary_data(name, static_cast<std::size_t>(16 + (id * 7 + rng.below(40)) % 64) * 1024);
}

// The host's track list: each map's section points at its own track.
std::string track_list() {
    std::string out;
    for (const Stage& s : stages()) {
        const std::string id = std::to_string(s.id);
        out += "[Map" + id + "]\n";
        out += "TrackName=\"Maps\\track-" + id + "\"\n";
        out += "ParticleFX=\"Maps\\Track-" + id + "_textures\\particles.ini\"\n";
        out += "TextureDirectory=\"Maps\\Track-" + id + "_textures\"\n";
        out += "StageName=\"" + std::string(s.name) + "\"\n\n";
    }
    return out;
}

struct File {
    std::string path;  // "/" separated below the game folder
    std::string data;
};

std::vector<File> game_files() {
    std::vector<File> files{
        {"cars/cars.ini", car_list()},
        {"savedgames/demo.lsp", "; demo setup\n"},
        {"Maps/Tracks.ini", track_list()},
        {"Physics.rbz", physics_archive()},
    };
    for (const Stage& s : stages())
        for (std::string_view name : s.files)
            files.push_back({"Maps/" + std::string(name), track_file(s.id, name)});
    // "cars" in lower case: the host's "Cars\" and "cars\" are one folder, and
    // a case-sensitive file system must not get two.
    for (const Car& c : kCars)
        files.push_back({"cars/" + std::string(c.model_path) + "/" + std::string(c.model_file) + ".sgc",
                         model_file(c, ".sgc", false)});
    for (const char* name : kSavedSetups)
        files.push_back(
            {"savedgames/" + std::string(name), lsp_text(std::string("savedgames/") + name, 2048)});
    return files;
}

const char* const kFolders[] = {"grndata", "grndata/cache", "plugins", "savedgames",
                                "cars",    "Maps",          "Physics"};

bool write_whole(const fs::path& p, const std::string& data, std::string& error) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        error = "cannot write " + p.string();
        return false;
    }
    return true;
}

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
    for (const File& f : game_files()) {
        const fs::path p = fs::path(dir) / f.path;
        if (fs::exists(p)) continue;
        if (!write_whole(p, f.data, error)) return false;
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

const std::vector<Package>& service_packages() {
    static const std::vector<Package> kPackages = [] {
        std::vector<ZipEntry> base, tyres;
        for (std::string_view name : kBaseFiles)
            base.push_back({"base/" + slashes(name), common_file(name, true)});
        for (std::string_view name : kTyreFiles)
            tyres.push_back({"tyres/" + slashes(name), common_file(name, true)});
        std::vector<Package> out{{"physics/base.zip", build_zip(base)},
                                 {"physics/tyres.zip", build_zip(tyres)}};
        for (const Car& c : kCars) {
            std::vector<ZipEntry> car;
            for (std::string_view name : kCarFiles)
                car.push_back({std::string(c.path) + "/" + slashes(name), service_car_file(c.path, name)});
            out.push_back({"physics/cars/" + std::string(c.path) + ".zip", build_zip(car)});
        }
        for (const Car& c : kCars) {
            const std::string folder = std::string(c.model_path) + "/";
            const std::string file = folder + std::string(c.model_file);
            std::vector<ZipEntry> model;
            for (std::string_view suffix : {".sgc", ".ini", "_shaders.ini", "_shader_settings"})
                model.push_back({file + std::string(suffix), model_file(c, suffix, true)});
            model.push_back(
                {folder + "Textures/" + std::string(c.model_file) + ".dds", model_file(c, ".dds", true)});
            out.push_back({"models/" + std::string(c.model_path) + ".zip", build_zip(model)});
        }
        return out;
    }();
    return kPackages;
}

const Package* find_package(const std::string& path) {
    for (const Package& p : service_packages())
        if (p.path == path) return &p;
    return nullptr;
}

bool write_service_packages(const std::string& dir, std::string& error) {
    for (const Package& p : service_packages())
        if (!write_whole(fs::path(dir) / p.path, p.bytes, error)) return false;
    return true;
}

}  // namespace demo
