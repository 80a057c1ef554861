// Archive reading under libFuzzer: whatever the bytes of a downloaded package,
// unpacking and hashing it must not crash, nothing may land outside the
// archive's own folder, and under the package rules nothing outside the
// package's entry folder, nothing past the bounds, and nothing at all when
// the package is refused.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <minizip/unzip.h>

#include "files/files.h"
#include "files/package.h"
#include "files/unzip.h"
#include "hash/file_hash.h"

namespace fs = std::filesystem;

namespace {

// A private folder as the game folder, made once per process. Paths below it
// are handed over in the game's form, with backslashes; the current folder is
// left alone, because libFuzzer reads and writes its corpus relative to it.
const fs::path& scratch_folder() {
    static const fs::path root = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path folder = base / ("grn-fuzz-unzip-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }();
    return root;
}

void write_archive(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Small bounds, so that inputs of a few KiB can reach them.
constexpr std::uint64_t kEntryMax = 4096;
constexpr std::uint64_t kPackageMax = 8192;
constexpr std::uint64_t kEntriesMax = 16;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The package's folder holds no more than the rules allow; every file in
// "pkg" other than the archive is below "pkg\base". Letter case is the
// game's: an entry "basE/x" makes the folder "basE", which is "base" to the
// game (and to every later look-up here). (Folders alone count as entries
// too, and are not looked at.)
void check_package(const fs::path& pkg, int result) {
    std::uint64_t total = 0;
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(pkg)) {
        const std::string name = lower(entry.path().filename().string());
        if (name == "base")
            folder = entry.path();
        else if (name != "base.zip")
            std::abort();
    }
    if (folder.empty()) return;
    if (result == grn::files::kPackageRefused) std::abort();  // a refused package wrote something
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::uint64_t size = entry.file_size();
        if (size > kEntryMax) std::abort();
        total += size;
    }
    if (total > kPackageMax) std::abort();
}

// The size each entry's directory declares, by the file it lands in below
// the archive's folder (the last of two entries with one name wins, as it
// replaces the first). Folder entries and names too long to read are left out.
std::map<std::string, std::uint64_t> declared_sizes(const fs::path& archive) {
    std::map<std::string, std::uint64_t> sizes;
    unzFile zip = unzOpen64(archive.string().c_str());
    if (!zip) return sizes;
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        char name[1025] = {};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, 1024, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string n = name;
        if (n.empty() || n.back() == '/' || n.back() == '\\') continue;
        for (char& c : n)
            if (c == '\\') c = '/';
        sizes[lower(n)] = info.uncompressed_size;
    }
    unzClose(zip);
    return sizes;
}

// An unpacking that reported success delivered every entry whole: each file
// it wrote holds exactly the bytes its entry declared, never a short file.
// (The sizes are read before unpacking: an entry may replace the archive.)
void check_delivered(const fs::path& folder, const fs::path& archive,
                     const std::map<std::string, std::uint64_t>& sizes, int result) {
    if (result != 0) return;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path() == archive) continue;
        const auto it = sizes.find(lower(fs::relative(entry.path(), folder).generic_string()));
        if (it != sizes.end() && entry.file_size() != it->second) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = scratch_folder();
    const std::string game = root.string() + "\\";
    write_archive(root / "pkg" / "in" / "a.zip", data, size);
    write_archive(root / "pkg" / "in.rbz", data, size);

    const auto in_sizes = declared_sizes(root / "pkg" / "in" / "a.zip");
    check_delivered(root / "pkg" / "in", root / "pkg" / "in" / "a.zip", in_sizes,
                    grn::files::unzip(game + "pkg\\in\\a.zip", true));
    grn::hash::Md5 md5;
    grn::hash::add_file_in_zip(md5, "a/b.txt", game + "pkg\\in\\a.zip");
    grn::hash::add_file(md5, game + "pkg\\in\\missing\\x.lsp");  // looked for in pkg\in.rbz
    md5.end_hex();

    // Everything the archive held must be below pkg\in.
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename() != "pkg") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(root / "pkg")) {
        if (entry.path().filename() != "in" && entry.path().filename() != "in.rbz") std::abort();
    }
    grn::files::deltree(game + "pkg");

    // The same bytes as a package for "base", under small bounds.
    write_archive(root / "pkg" / "base.zip", data, size);
    grn::files::PackageRules rules;
    rules.entry_folder = "base";
    rules.max_entry_bytes = kEntryMax;
    rules.max_package_bytes = kPackageMax;
    rules.max_entries = kEntriesMax;
    std::string refusal;
    const auto package_sizes = declared_sizes(root / "pkg" / "base.zip");
    const int result = grn::files::unzip_package(game + "pkg\\base.zip", true, rules, &refusal);
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename() != "pkg") std::abort();
    }
    check_package(root / "pkg", result);
    check_delivered(root / "pkg", root / "pkg" / "base.zip", package_sizes, result);
    grn::files::deltree(game + "pkg");
    return 0;
}
