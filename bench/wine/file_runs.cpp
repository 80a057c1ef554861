// One run of one of the plug-in's file functions, timed from inside the
// program, so that the Windows build can be measured under Wine without
// Wine's own start-up in the figure. bench/wine/side_by_side.sh runs it
// alternately with the native tools and reads the times.
//
//   bench_file_runs make DIR      the inputs: DIR/big.bin, DIR/unzip/{ours,theirs}/car.zip,
//                                 DIR/zip_dir/Physics
//   bench_file_runs hash DIR      hash_addfile of DIR/big.bin
//   bench_file_runs md5 DIR       the same 64 MiB hashed from memory: MD5 alone, no file reads
//   bench_file_runs unzip DIR     unzip of DIR/unzip/ours/car.zip into its folder
//   bench_file_runs zip DIR       zip_dir of DIR/zip_dir/Physics at level 7
// Prints the milliseconds of the run; exits non-zero when the function failed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/unzip.h"
#include "files/zip_writer.h"
#include "hash/file_hash.h"
#include "hash/md5.h"
#include "inputs.h"

namespace fs = std::filesystem;

namespace {

// The plug-in's paths are the game's: backslashes, which Windows reads as
// separators and the native build maps.
std::string game_path(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_file_runs make|hash|md5|unzip|zip DIR\n");
        return 2;
    }
    const std::string what = argv[1];
    const fs::path dir = argv[2];
    if (what == "make") {
        bench::inputs::random_file(dir / "big.bin", std::size_t{64} << 20);
        bench::inputs::car_package(dir / "unzip" / "ours" / "car.zip", dir / "unzip" / "theirs" / "car.zip");
        bench::inputs::physics_folder(dir / "zip_dir" / "Physics");
        return 0;
    }
    std::string bytes;
    if (what == "md5") {
        std::ifstream in(dir / "big.bin", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool ok = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (what == "md5") {
        grn::hash::Md5 md5;
        md5.add(bytes.data(), bytes.size());
        ok = !bytes.empty();
        std::fprintf(stderr, "%s\n", md5.end_hex().c_str());
    } else if (what == "hash") {
        grn::hash::Md5 md5;
        ok = grn::hash::add_file(md5, game_path(dir / "big.bin"));
        std::fprintf(stderr, "%s\n", md5.end_hex().c_str());
    } else if (what == "unzip") {
        ok = grn::files::unzip(game_path(dir / "unzip" / "ours" / "car.zip"), true) == 0;
    } else if (what == "zip") {
        const std::string base = game_path(dir / "zip_dir");
        ok = grn::files::zip_dir(base, "Physics", base + "\\ours.rbz");
    } else {
        std::fprintf(stderr, "bench_file_runs: unknown run '%s'\n", what.c_str());
        return 2;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "bench_file_runs: %s failed\n", what.c_str());
        return 1;
    }
    std::printf("%.3f\n", ms);
    return 0;
}
