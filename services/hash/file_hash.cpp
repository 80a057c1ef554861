#include "hash/file_hash.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "files/archive.h"
#include "files/paths.h"
#include "platform/fs.h"

namespace grn::hash {
namespace {

// Blocks of this size keep the reads of big files few.
constexpr std::size_t kFileBlock = 128 * 1024;

// gzopen would read behind the platform layer's back (its paths, its fault
// switch): the file is read through the layer and inflated here, as gzread
// does it: a file that starts as gzip is its members' content (one after the
// other, anything after the last that is no member left out, a damaged one
// ending the content), any other file its own bytes.
class GzipReader {
public:
    explicit GzipReader(Md5& md5) : md5_(md5) {}
    ~GzipReader() {
        if (inflating_) inflateEnd(&z_);
    }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // One block of the file, in order; false once nothing more is taken.
    bool add(const unsigned char* data, std::size_t n, bool first) {
        if (first) {
            gzip_ = n >= 2 && data[0] == 0x1f && data[1] == 0x8b;
            if (gzip_ && !start_member()) return false;
        }
        if (!gzip_) {
            md5_.add(reinterpret_cast<const char*>(data), n);
            return true;
        }
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = static_cast<uInt>(n);
        while (z_.avail_in > 0) {
            if (!inflating_) {
                // After a member, only another member's header goes on.
                if (z_.avail_in >= 2 && (z_.next_in[0] != 0x1f || z_.next_in[1] != 0x8b)) return false;
                if (z_.avail_in < 2) return false;
                if (!start_member()) return false;
            }
            unsigned char out[16384];
            z_.next_out = out;
            z_.avail_out = sizeof out;
            const int err = inflate(&z_, Z_NO_FLUSH);
            md5_.add(reinterpret_cast<const char*>(out), sizeof out - z_.avail_out);
            if (err == Z_STREAM_END) {
                inflateEnd(&z_);
                inflating_ = false;
            } else if (err != Z_OK && err != Z_BUF_ERROR) {
                return false;
            }
        }
        return true;
    }

private:
    bool start_member() {
        z_ = z_stream{};
        inflating_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
        return inflating_;
    }

    Md5& md5_;
    z_stream z_{};
    bool gzip_ = false;
    bool inflating_ = false;
};

bool add_plain_or_gzip(Md5& md5, const std::string& path, const std::atomic<bool>* stop) {
    // Linux opens a folder as a file and fails only on reading; Windows refuses it.
    platform::fs::Attributes a;
    if (platform::fs::attributes(path, &a) && a.directory) return false;
    platform::fs::File file = platform::fs::open_file(path, "rb");
    if (!file) return false;
    GzipReader reader(md5);
    std::vector<unsigned char> block(kFileBlock);
    for (bool first = true;; first = false) {
        if (stop && stop->load()) {
            // A job cancelled: its digest is thrown away, and must not pass
            // for the file's either.
            md5.add(std::string_view("\0stopped", 8));
            break;
        }
        std::size_t got = 0;
        if (!platform::fs::read_bytes(file.get(), block.data(), block.size(), &got)) {
            // A digest of part of the file must not pass for the file's: a
            // marker after the part read keeps it from being that part's too.
            md5.add(std::string_view("\0read failed", 12));
            break;
        }
        if (got > 0 && !reader.add(block.data(), got, first)) break;
        if (got < block.size()) break;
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
