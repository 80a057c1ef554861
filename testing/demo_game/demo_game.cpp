#include "demo_game.h"

#include <cstdint>
#include <cstdio>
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

// What the setup editor steps, per section kind: the setup key, the name of
// its limits (…Max, …Min, …Step) and the range on gravel. Tarmac and snow
// shift the ranges, so each surface's limits file is its own.
struct Setting {
    const char* key;
    const char* limit;
    double min, max, step;
};

constexpr Setting kCarSettings[] = {{"MaxSteeringLock", "MaxSteeringLockRange", 0.35, 0.6, 0.01},
                                    {"FrontRollBarStiffness", "FrontRollBarStiffness", 0, 60000, 1000},
                                    {"RearRollBarStiffness", "RearRollBarStiffness", 0, 60000, 1000}};
constexpr Setting kDriveSettings[] = {{"FrontDiffMaxTorque", "FrontDiffTorque", 0, 1500, 50},
                                      {"CenterDiffMaxTorque", "CenterDiffTorque", 0, 2000, 50},
                                      {"RearDiffMaxTorque", "RearDiffTorque", 0, 1500, 50},
                                      {"MaxBrakePressureFront", "FrontBrakePressure", 1000000, 4000000, 50000},
                                      {"MaxBrakePressureRear", "RearBrakePressure", 500000, 3000000, 50000}};
constexpr Setting kWheelSettings[] = {{"StrutPlatformHeight", "PlatformHeight", 0.05, 0.2, 0.005},
                                      {"SteeringRodLength", "SteeringRod", -0.01, 0.01, 0.0005},
                                      {"WheelAxisInclination", "WheelAxisIncl", -3, 0, 0.1}};
constexpr Setting kSpringSettings[] = {{"SpringLength", "SpringLength", 0.2, 0.35, 0.005},
                                       {"SpringStiffness", "SpringStiffness", 20000, 90000, 1000},
                                       {"DampingRebound", "DampRebound", 1000, 9000, 100},
                                       {"DampingBump", "DampBump", 1000, 9000, 100},
                                       {"DampingBumpHighSpeed", "DampBumpHiSpeed", 500, 6000, 100},
                                       {"BumpHighSpeedBreak", "DampSpeedBrake", 0.05, 0.5, 0.01},
                                       {"HelperSpringLength", "HelperSpringLength", 0, 0.05, 0.005},
                                       {"HelperSpringStiffness", "HelperSpringStiffness", 0, 20000, 500}};
constexpr Setting kTyreSettings[] = {{"Pressure", "Pressure", 150000, 300000, 5000}};

struct SectionKind {
    const char* setup;   // "Wheel" becomes WheelLF … WheelRB
    const char* limits;  // "WheelOptions" becomes WheelOptionsLF …
    bool corners;
    const Setting* settings;
    std::size_t count;
};

template <std::size_t N>
constexpr SectionKind kind(const char* setup, const char* limits, bool corners, const Setting (&s)[N]) {
    return {setup, limits, corners, s, N};
}

constexpr SectionKind kSectionKinds[] = {
    kind("Car", "CarOptions", false, kCarSettings),
    kind("Drive", "DriveOptions", false, kDriveSettings),
    kind("Wheel", "WheelOptions", true, kWheelSettings),
    kind("SpringDamper", "SpringDamperOptions", true, kSpringSettings),
    kind("Tyre", "TyreOptions", true, kTyreSettings),
};

constexpr const char* kCorners[] = {"LF", "RF", "LB", "RB"};

// The differential maps: eleven points each, from 0 to 1.
constexpr const char* kDiffMaps[] = {"FrontDiffThrottle",   "FrontDiffBrake",        "FrontSpeedMapFactor",
                                     "CenterDiffThrottle",  "CenterDiffBrake",       "CenterSpeedMapFactor",
                                     "LFCenterDiffThrottle", "LFCenterDiffBrake",    "LFCenterSpeedMapFactor",
                                     "RearDiffThrottle",    "RearDiffBrake",         "RearSpeedMapFactor"};

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

Setting on_surface(const Setting& s, std::string_view surface) {
    Setting out = s;
    const double span = s.max - s.min;
    if (surface == "tarmac") out.max = s.max - span / 4;  // lower and stiffer choices only
    if (surface == "snow") out.min = s.min + span / 4;
    return out;
}

// A value on the setting's grid within its range.
double pick(Rng& rng, const Setting& s) {
    const auto steps = static_cast<std::uint32_t>((s.max - s.min) / s.step + 0.5);
    return s.min + s.step * rng.below(steps + 1);
}

// A saved setup as the game writes one: the fifteen sections, every value
// the editor steps within the surface's limits, the maps' points, and a few
// values the editor leaves alone.
std::string setup_file(std::string_view seed, std::string_view surface) {
    Rng rng(seed);
    std::string out = "; " + std::string(seed) + "\n((Setup\n";
    auto section = [&](const std::string& name, const Setting* settings, std::size_t n, bool extra) {
        out += name + " (" + name + "\n";
        for (std::size_t i = 0; i < n; ++i)
            out += "\t" + std::string(settings[i].key) + "\t" + number(pick(rng, on_surface(settings[i], surface))) + "\n";
        if (extra) out += "\tvecOffset\t0 " + number(0.01 * rng.below(10)) + " 0\n";
        out += ")\n";
    };
    for (const SectionKind& k : kSectionKinds) {
        if (!k.corners) {
            section(k.setup, k.settings, k.count, false);
            continue;
        }
        for (const char* corner : kCorners) section(std::string(k.setup) + corner, k.settings, k.count, true);
    }
    out += "VehicleControlUnit (VehicleControlUnit\n";
    for (const char* map : kDiffMaps)
        for (int p = 0; p <= 10; ++p) {
            char key[64];
            std::snprintf(key, sizeof key, "%s_%02d", map, p);
            out += "\t" + std::string(key) + "\t" + number(0.05 * rng.below(21)) + "\n";
        }
    out += "\tControlFlags\n\t+abs\n\t-tc\n)\n";
    return out + "))";
}

// A car's setup limits for one surface: …Max, …Min and …Step of every
// setting the editor steps, for each section and corner.
std::string limits_file(std::string_view seed, std::string_view surface) {
    std::string out = "; " + std::string(seed) + "\n((Limits\n";
    auto section = [&](const std::string& name, const Setting* settings, std::size_t n) {
        out += name + " (" + name + "\n";
        for (std::size_t i = 0; i < n; ++i) {
            const Setting s = on_surface(settings[i], surface);
            const std::string l = settings[i].limit;
            out += "\t" + l + "Max\t" + number(s.max) + "\n";
            out += "\t" + l + "Min\t" + number(s.min) + "\n";
            out += "\t" + l + "Step\t" + number(s.step) + "\n";
        }
        out += ")\n";
    };
    for (const SectionKind& k : kSectionKinds) {
        if (!k.corners) {
            section(k.limits, k.settings, k.count);
            continue;
        }
        for (const char* corner : kCorners) section(std::string(k.limits) + corner, k.settings, k.count);
    }
    out += "ControlOptions (ControlOptions\n)\n";
    return out + "))";
}

// "r_gravel.lsp" → "gravel", "setups\\d_snow.lsp" → "snow"; "" for other files.
std::string_view surface_of(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 4) return {};
    return name.substr(prefix.size(), name.size() - prefix.size() - 4);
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

// A car's limits and default setups in their real shapes; its other physics
// files as synthetic lists.
std::string shaped_car_file(const std::string& key, std::string_view name) {
    if (std::string_view s = surface_of(name, "r_"); !s.empty()) return limits_file(key, s);
    if (std::string_view s = surface_of(name, "setups\\d_"); !s.empty()) return setup_file(key, s);
    return {};
}

std::string car_file(std::string_view slot, std::string_view name) {
    const std::string key = "Physics/" + std::string(slot) + "/" + slashes(name);
    if (name == "repair.ini") return ini_text(key);
    if (std::string shaped = shaped_car_file(key, name); !shaped.empty()) return shaped;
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
    if (std::string shaped = shaped_car_file(key, name); !shaped.empty()) return shaped;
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

// Saved setups: slot files named by slot number, one per slot and two more.
const char* const kSavedSetups[] = {"0slot_gravel.lsp", "1slot_gravel.lsp", "2slot_gravel.lsp", "3slot_gravel.lsp",
                                    "3slot_tarmac.lsp", "4slot_gravel.lsp", "5slot_gravel.lsp", "5slot_snow.lsp",
                                    "6slot_gravel.lsp", "7slot_gravel.lsp"};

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
    for (const char* name : kSavedSetups) {
        const std::string_view n(name);
        files.push_back({"savedgames/" + std::string(n),
                         setup_file("savedgames/" + std::string(n), surface_of(n.substr(n.find('_')), "_"))});
    }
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
