// unzip of a 50 MiB car package against Info-ZIP's unzip, and zip_dir at
// level 7 of a physics folder against zip -7 -r.
#include "files/files.h"
#include "files/unzip.h"
#include "files/zip_writer.h"
#include "inputs.h"
#include "side_by_side.h"

namespace fs = std::filesystem;

namespace {

void UnzipVsInfoZip(benchmark::State& state) {
    const fs::path work = bench::work_folder("unzip");
    bench::inputs::car_package(work / "ours" / "car.zip", work / "theirs" / "car.zip");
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
    bench::inputs::physics_folder(work / "Physics");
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
