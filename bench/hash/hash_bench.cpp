// hash_addfile of a 64 MiB file against md5sum.
#include <fstream>
#include <random>
#include <vector>

#include "hash/file_hash.h"
#include "side_by_side.h"

namespace {

std::string make_file(std::size_t size) {
    const auto path = bench::work_folder("hash") / "big.bin";
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != size) {
        std::mt19937_64 rng(64);
        std::vector<std::uint64_t> data(size / 8);
        for (auto& v : data) v = rng();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), size);
    }
    return path.string();
}

void HashAddfileVsMd5sum(benchmark::State& state) {
    const std::string path = make_file(64u << 20);
    std::string digest;
    bench::side_by_side(
        state,
        [&] {
            grn::hash::Md5 md5;
            if (!grn::hash::add_file(md5, path)) state.SkipWithError("cannot read the file");
            digest = md5.end_hex();
        },
        [&] { bench::run_command("md5sum '" + path + "' > /dev/null"); });
    benchmark::DoNotOptimize(digest);
}
BENCHMARK(HashAddfileVsMd5sum)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
