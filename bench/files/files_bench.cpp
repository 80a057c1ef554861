// unzip of a 50 MiB car package against Info-ZIP's unzip, and zip_dir at
// level 7 of a physics folder against zip -7 -r.
#include <minizip/zip.h>

#include <fstream>
#include <random>

#include "files/files.h"
#include "files/unzip.h"
#include "files/zip_writer.h"
#include "side_by_side.h"

namespace fs = std::filesystem;

namespace {

// What car and physics files look like to a compressor: setup-like text with
// numbers, and binary model and texture data that is partly noise.
std::string physics_text(std::mt19937& rng, std::size_t size) {
    static const char* keys[] = {"Mass", "SpringRate", "DamperBump", "DamperRebound", "Camber", "Toe",
                                 "AntiRollBar", "BrakeBalance", "GearRatio", "Torque"};
    std::string out;
    while (out.size() < size) {
        out += "  ";
        out += keys[rng() % 10];
        out += "\t\t" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000000) + "\r\n";
    }
    out.resize(size);
    return out;
}

std::string model_data(std::mt19937& rng, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(((i >> 7) & 0xF0) | (rng() & ((i % 4 == 3) ? 0xFF : 0x0F)));
    return out;
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A car package of about 50 MiB, made once, as two identical copies.
void make_package(const fs::path& a, const fs::path& b) {
    if (fs::exists(a) && fs::exists(b)) return;
    std::mt19937 rng(50);
    const fs::path path = a;
    fs::create_directories(path.parent_path());
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    auto add = [&](const std::string& name, const std::string& content) {
        zip_fileinfo info{};
        zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 7);
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    };
    for (int i = 0; i < 6; ++i) add("car/textures/tex" + std::to_string(i) + ".dds", model_data(rng, 7u << 20));
    for (int i = 0; i < 4; ++i) add("car/model/part" + std::to_string(i) + ".dff", model_data(rng, 3u << 20));
    for (int i = 0; i < 40; ++i) add("car/setups/s" + std::to_string(i) + ".lsp", physics_text(rng, 40000));
    zipClose(zip, nullptr);
    fs::create_directories(b.parent_path());
    fs::copy_file(a, b, fs::copy_options::overwrite_existing);
}

// A physics folder as the game has it: eight cars with their .lsp files and
// the shared binary and tyre files.
void make_physics(const fs::path& root) {
    if (fs::exists(root)) return;
    std::mt19937 rng(7);
    for (int car = 0; car < 8; ++car) {
        const fs::path dir = root / ("c_car" + std::to_string(car));
        write(dir / "common.lsp", physics_text(rng, 60000));
        write(dir / "engine.lsp", physics_text(rng, 20000));
        write(dir / "gravel.lsp", physics_text(rng, 30000));
        write(dir / "tarmac.lsp", physics_text(rng, 30000));
        write(dir / "snow.lsp", physics_text(rng, 30000));
    }
    write(root / "physics.dat", model_data(rng, 2u << 20));
    write(root / "physics.lsp", physics_text(rng, 80000));
    write(root / "localphysics.lsp", physics_text(rng, 20000));
    write(root / "michelin" / "tyres.lsp", physics_text(rng, 50000));
    write(root / "pirelli" / "tyres.lsp", physics_text(rng, 50000));
}

void UnzipVsInfoZip(benchmark::State& state) {
    const fs::path work = bench::work_folder("unzip");
    make_package(work / "ours" / "car.zip", work / "theirs" / "car.zip");
    state.counters["package_MiB"] = static_cast<double>(fs::file_size(work / "ours" / "car.zip")) / (1 << 20);
    // A game path: the archive unpacks into the folder before its last backslash.
    const std::string ours = (work / "ours").string() + "\\car.zip";
    const std::string theirs = (work / "theirs").string();
    bench::side_by_side(
        state,
        [&] {
            if (grn::files::unzip(ours, true) != 0) state.SkipWithError("unzip failed");
        },
        [&] { bench::run_command("cd '" + theirs + "' && unzip -o -q car.zip"); });
    if (!fs::exists(work / "ours" / "car" / "setups" / "s0.lsp")) state.SkipWithError("nothing unpacked");
}
BENCHMARK(UnzipVsInfoZip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

void ZipDirVsInfoZip(benchmark::State& state) {
    const fs::path work = bench::work_folder("zip_dir");
    make_physics(work / "Physics");
    const std::string folder = work.string();
    bench::side_by_side(
        state,
        [&] {
            if (!grn::files::zip_dir(folder, "Physics", folder + "\\ours.rbz")) state.SkipWithError("zip_dir failed");
        },
        // -D: no folder entries, -X: no extra fields, as zip_dir writes them.
        [&] { bench::run_command("cd '" + folder + "' && rm -f theirs.zip && zip -7 -r -q -D -X theirs.zip Physics"); });
    state.counters["ours_KiB"] = static_cast<double>(fs::file_size(work / "ours.rbz")) / 1024;
    state.counters["reference_KiB"] = static_cast<double>(fs::file_size(work / "theirs.zip")) / 1024;
}
BENCHMARK(ZipDirVsInfoZip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace
