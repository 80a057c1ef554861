/*
 * Builds the benchmarks' input files from fixed-seed generators, as text with random numbers or as
 * bytes mixing pattern and noise. Each public function first looks for its output on disk and
 * returns early if it is there, so the cost of making it falls on the first run. Within one
 * function a single generator feeds every file in turn, so the order of the calls decides the
 * contents.
 */
#include "inputs.h"

#include <minizip/zip.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace bench::inputs {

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
    // The loop stops up to a line past the size, so the cut may leave the last line incomplete.
    out.resize(size);
    return out;
}

// The high four bits step every 2048 bytes and repeat after 32 KiB, while the low four are random;
// every fourth byte gets noise in all eight bits. At i = 4096 the pattern is 0x20, so the byte
// lies between 0x20 and 0x2F.
std::string model_data(std::mt19937& rng, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(((i >> 7) & 0xF0) | (rng() & ((i % 4 == 3) ? 0xFF : 0x0F)));
    return out;
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the "\r\n" endings as generated, and the temporary stream closes the file
    // at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

void random_file(const fs::path& path, std::size_t size) {
    // Only the size is compared, so a changed seed needs the old file deleted.
    if (fs::exists(path) && fs::file_size(path) == size) return;
    fs::create_directories(path.parent_path());
    std::mt19937_64 rng(64);
    std::vector<std::uint64_t> data(size / 8);
    for (auto& v : data) v = rng();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
}

void car_package(const fs::path& a, const fs::path& b) {
    // If either copy is missing, both are made again, which keeps them identical.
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
    // Textures give 42 MiB and models 12 MiB before deflating; the forty texts add 1.6 MB.
    for (int i = 0; i < 6; ++i) add("car/textures/tex" + std::to_string(i) + ".dds", model_data(rng, 7u << 20));
    for (int i = 0; i < 4; ++i) add("car/model/part" + std::to_string(i) + ".dff", model_data(rng, 3u << 20));
    for (int i = 0; i < 40; ++i) add("car/setups/s" + std::to_string(i) + ".lsp", physics_text(rng, 40000));
    // Closing writes the archive's central directory, so it has to come before the copy.
    zipClose(zip, nullptr);
    fs::create_directories(b.parent_path());
    fs::copy_file(a, b, fs::copy_options::overwrite_existing);
}

void physics_folder(const fs::path& root) {
    // An existing root counts as finished, whatever it holds.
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

}  // namespace bench::inputs
