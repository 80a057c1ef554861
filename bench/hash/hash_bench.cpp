// hash_addfile of a 64 MiB file against md5sum.
#include "hash/file_hash.h"
#include "inputs.h"
#include "side_by_side.h"

namespace {

// The file is written only when none of that size exists yet, so later runs hash the same bytes.
std::string make_file(std::size_t size) {
    const auto path = bench::work_folder("hash") / "big.bin";
    bench::inputs::random_file(path, size);
    return path.string();
}

void HashAddfileVsMd5sum(benchmark::State& state) {
    const std::string path = make_file(64u << 20);
    std::string digest;
    bench::side_by_side(
        state,
        [&] {
            // A fresh state for each run keeps one digest from continuing the last; reading,
            // hashing and hex conversion all fall inside the measured call.
            grn::hash::Md5 md5;
            if (!grn::hash::add_file(md5, path)) state.SkipWithError("cannot read the file");
            digest = md5.end_hex();
        },
        [&] { bench::run_command("md5sum '" + path + "' > /dev/null"); });
    benchmark::DoNotOptimize(digest);
}
BENCHMARK(HashAddfileVsMd5sum)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
