/*
 * Builds each test its own folder on disk and the plain files, zip archives and gzip files placed
 * in it. SetUp makes the folder current and TearDown leaves and removes it, so the helpers in
 * between can take paths relative to it. Those paths may use backslashes; each helper passes them
 * through to_path before touching the disk, and tree turns the separators back for its results.
 */
#include "scratch.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace testfiles {
namespace {

// Turns "grndata\x.lsp" into "grndata/x.lsp", because outside Windows a backslash is an ordinary
// character in a file name and would not separate folders.
fs::path to_path(const std::string& windows_path) {
    std::string p = windows_path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return fs::path(p);
}

// The iterator yields what lies below the root but not the root itself, so the root gets its
// permission first. Errors go into ec instead of throwing, so one stubborn entry does not end a
// test's cleanup.
void make_writable(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace

void ScratchFolder::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together form the path, so two tests do not share a folder.
    root_ = fs::path(platform::executable_dir()) / "scratch" / info->test_suite_name() / info->name();
    // Parameterised test names hold "/", which makes them nested folders.
    std::error_code ec;
    // Leftovers of an interrupted run may hold read-only files, which could stop remove_all from
    // emptying the folder.
    if (fs::exists(root_)) make_writable(root_);
    fs::remove_all(root_, ec);
    fs::create_directories(root_);
    previous_ = fs::current_path();
    fs::current_path(root_);
}

void ScratchFolder::TearDown() {
    // Leave the folder before removing it: Windows refuses to delete the current folder of a
    // process.
    fs::current_path(previous_);
    std::error_code ec;
    make_writable(root_);
    fs::remove_all(root_, ec);
}

void write_file(const std::string& path, const std::string& content) {
    const fs::path p = to_path(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(to_path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return fs::exists(to_path(path)); }

std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root = to_path(folder);
    // A folder that cannot be opened gives the end iterator, so the result is an empty list, not
    // an exception.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        names.push_back(rel);
    }
    // The order of directory iteration is unspecified; sorting lets tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

void make_zip(const std::string& path, const std::vector<Entry>& entries) {
    const fs::path p = to_path(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    zipFile zip = zipOpen64(p.string().c_str(), APPEND_STATUS_CREATE);
    // A failed ASSERT returns from this function only: the test is marked as failed, but its body
    // goes on after the call.
    ASSERT_NE(zip, nullptr) << path;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::map<std::string, std::string> read_zip(const std::string& path) {
    std::map<std::string, std::string> out;
    unzFile zip = unzOpen64(to_path(path).string().c_str());
    if (!zip) return out;
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string content(info.uncompressed_size, '\0');
        if (unzOpenCurrentFile(zip) != UNZ_OK) break;
        const int n = unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
        unzCloseCurrentFile(zip);
        // A short read or a negative error code ends the loop, and entries already read stay in
        // the result. An empty entry passes, since 0 equals its size.
        if (n != static_cast<int>(content.size())) break;
        out[name] = content;
    }
    unzClose(zip);
    return out;
}

void make_gzip(const std::string& path, const std::string& content) {
    gzFile gz = gzopen(to_path(path).string().c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
    // Closing writes out the data still buffered, so its result counts as much as that of gzwrite.
    ASSERT_EQ(gzclose(gz), Z_OK);
}

}  // namespace testfiles
