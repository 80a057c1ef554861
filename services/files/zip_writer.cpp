#include "files/zip_writer.h"

#include <minizip/zip.h>

#include <cstdio>
#include <vector>

#include "files/archive.h"
#include "files/paths.h"
#include "platform/fs.h"

namespace grn::files {
namespace {

constexpr int kCompressionLevel = 7;

// When the file's time cannot be read, the struct stays zeroed and the entry is still added.
zip_fileinfo entry_info(const std::string& source) {
    zip_fileinfo info{};
    platform::fs::LocalTime t;
    if (platform::fs::last_write_time(source, &t)) {
        info.tmz_date.tm_sec = t.second;
        info.tmz_date.tm_min = t.minute;
        info.tmz_date.tm_hour = t.hour;
        info.tmz_date.tm_mday = t.day;
        // minizip counts months from 0, so March goes in as 2.
        info.tmz_date.tm_mon = t.month - 1;
        info.tmz_date.tm_year = t.year;
    }
    return info;
}

bool walk(ZipWriter& zip, const std::string& base_in, const std::string& sub_in, const std::atomic<bool>* stop) {
    const std::string base = with_separator(base_in), sub = with_separator(sub_in);
    platform::fs::Search search;
    if (!search.start(base + sub + "*.*")) return false;
    do {
        if (stop && stop->load()) return false;
        const std::string& name = search.name();
        if (search.is_directory()) {
            if (name != "." && name != ".." && !walk(zip, base, sub + name + "\\", stop)) return false;
        } else if (!zip.add_file(base + sub + name, replace_all(sub + name, '\\', '/'), stop)) {
            return false;
        }
    } while (search.next());
    // A listing cut short would pack part of the folder as if whole.
    return !search.failed();
}

}  // namespace

// Runs when a writer is dropped without close(); the result of zipClose is lost then.
void ZipWriter::Closer::operator()(void* zip) const { zipClose(zip, nullptr); }

bool ZipWriter::open(const std::string& path) {
    close();
    platform::fs::Attributes a;
    if (platform::fs::attributes(path, &a) && (a.read_only || a.directory)) return false;
    if (path.empty()) return false;
    zip_.reset(zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, archive_file_functions()));
    return zip_ != nullptr;
}

bool ZipWriter::add_file(const std::string& source, const std::string& name, const std::atomic<bool>* stop) {
    if (!zip_) return false;
    platform::fs::File in = platform::fs::open_file(source, "rb");
    if (!in) return false;
    const zip_fileinfo info = entry_info(source);
    if (zipOpenNewFileInZip(zip_.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            kCompressionLevel) != ZIP_OK)
        return false;
    std::vector<char> block(kReadBlock);
    bool ok = true;
    for (;;) {
        if (stop && stop->load()) {
            ok = false;
            break;
        }
        std::size_t n = 0;
        if (!platform::fs::read_bytes(in.get(), block.data(), block.size(), &n)) {
            ok = false;
            break;
        }
        if (n > 0 && zipWriteInFileInZip(zip_.get(), block.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            ok = false;
            break;
        }
        if (n < block.size()) break;
    }
    return zipCloseFileInZip(zip_.get()) == ZIP_OK && ok;
}

bool ZipWriter::close() {
    if (!zip_) return false;
    // release() comes first because zipClose frees the handle even when it fails; the deleter must
    // not close it again.
    return zipClose(zip_.release(), nullptr) == ZIP_OK;
}

bool zip_dir(const std::string& base, const std::string& sub, const std::string& archive_path,
             const std::atomic<bool>* stop) {
    ZipWriter zip;
    if (!zip.open(archive_path)) return false;
    const bool walked = walk(zip, base, sub, stop);
    // close() stands first so that && cannot skip it after a failed walk.
    return zip.close() && walked;
}

int ZipTable::open(const std::string& path) {
    ZipWriter zip;
    if (!zip.open(path)) return 0;
    // Counted only after a successful open, so the first number is 1.
    const int number = ++last_number_;
    open_.emplace(number, std::move(zip));
    return number;
}

bool ZipTable::add_file(int number, const std::string& source, const std::string& name) {
    const auto it = open_.find(number);
    return it != open_.end() && it->second.add_file(source, name);
}

bool ZipTable::close(int number) {
    const auto it = open_.find(number);
    if (it == open_.end()) return false;
    const bool ok = it->second.close();
    // The number is dropped even when closing failed, so a close cannot be retried.
    open_.erase(it);
    return ok;
}

}  // namespace grn::files
