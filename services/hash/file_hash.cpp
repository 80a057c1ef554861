#include "hash/file_hash.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "files/archive.h"
#include "files/paths.h"
#include "platform/fs.h"

namespace grn::hash {
namespace {

struct GzCloser {
    void operator()(gzFile_s* gz) const { gzclose(gz); }
};

// zlib reads a plain file through the same buffer; a larger one than its
// default 8 KiB keeps the reads of big files few.
constexpr unsigned kGzBuffer = 128 * 1024;

bool add_plain_or_gzip(Md5& md5, const std::string& path, const std::atomic<bool>* stop) {
    // Linux opens a folder as a file and fails only on reading; Windows refuses it.
    platform::fs::Attributes a;
    if (platform::fs::attributes(path, &a) && a.directory) return false;
    const std::string native = platform::fs::native_path(path);
    if (native.empty()) return false;
    std::unique_ptr<gzFile_s, GzCloser> gz(gzopen(native.c_str(), "rb"));
    if (!gz) return false;
    gzbuffer(gz.get(), kGzBuffer);
    std::vector<char> block(files::kReadBlock);
    for (;;) {
        if (stop && stop->load()) break;
        const int n = gzread(gz.get(), block.data(), static_cast<unsigned>(block.size()));
        if (n > 0) md5.add(block.data(), static_cast<std::size_t>(n));
        if (n < static_cast<int>(block.size())) break;
    }
    return true;
}

void add_open_member(Md5& md5, unzFile archive, const std::atomic<bool>* stop = nullptr) {
    files::read_entry(archive, [&](const char* data, std::size_t n) {
        md5.add(data, n);
        return !(stop && stop->load());
    });
    unzCloseCurrentFile(archive);
}

bool add_from_rbz(Md5& md5, const std::string& path, const std::atomic<bool>* stop) {
    std::size_t component = 0;
    for (std::size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        const std::string archive_path = path.substr(0, cut) + ".rbz";
        // The archive holds the folder itself as its top entry.
        const std::string member = files::replace_all(path.substr(component), '\\', '/');
        component = cut + 1;
        files::UnzipArchive archive = files::open_unzip(archive_path);
        if (archive && files::open_member(archive.get(), member)) {
            add_open_member(md5, archive.get(), stop);
            return true;
        }
    }
    return false;
}

}  // namespace

bool add_file(Md5& md5, const std::string& path, const std::atomic<bool>* stop) {
    return add_plain_or_gzip(md5, path, stop) || add_from_rbz(md5, path, stop);
}

bool add_file_in_zip(Md5& md5, const std::string& member, const std::string& zip_path) {
    files::UnzipArchive archive = files::open_unzip(zip_path);
    if (!archive || !files::open_member(archive.get(), files::replace_all(member, '\\', '/'))) return false;
    add_open_member(md5, archive.get());
    return true;
}

}  // namespace grn::hash
