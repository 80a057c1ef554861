#include "files/archive.h"

#include <minizip/ioapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/fs.h"

namespace grn::files {
namespace {

// minizip's own file access would open, read and write behind the platform
// layer's back: its Windows paths, its read-only rule and its fault switch.
// An archive read is read ahead in blocks: minizip asks for its headers a
// few bytes at a time, and each of those asks would be a file call of its
// own (the fault sweep makes every call fail in turn).
constexpr std::size_t kReadAhead = 64 * 1024;

struct ArchiveFile {
    platform::fs::File file;
    bool writes = false;
    // minizip loses the error of a write made while it closes an entry (its
    // deflate's result takes the error's place): a failed write is kept here
    // and fails the archive's close, which minizip does check.
    bool write_failed = false;
    std::size_t held = 0;   // bytes read ahead from the file
    std::size_t taken = 0;  // of those, handed out
    long long ahead_at = 0; // the file offset of ahead[0]
    char ahead[kReadAhead];
};

ArchiveFile* opened_of(voidpf stream) { return static_cast<ArchiveFile*>(stream); }
std::FILE* stream_of(voidpf stream) { return opened_of(stream)->file.get(); }

long long file_offset(std::FILE* f) {
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

bool seek_file(std::FILE* f, long long offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(f, offset, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

voidpf open_archive_file(voidpf, const void* filename, int mode) {
    const char* how = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        how = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        how = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        how = "wb";
    if (!how || !filename) return nullptr;
    platform::fs::File file = platform::fs::open_file(static_cast<const char*>(filename), how);
    if (!file) return nullptr;
    auto* opened = new (std::nothrow) ArchiveFile;
    if (!opened) return nullptr;
    opened->file = std::move(file);
    opened->writes = how[0] != 'r' || how[1] == '+';
    return opened;
}

uLong read_archive_file(voidpf, voidpf stream, void* buf, uLong size) {
    ArchiveFile* f = opened_of(stream);
    if (f->writes) {
        std::size_t got = 0;
        platform::fs::read_bytes(f->file.get(), buf, size, &got);
        return static_cast<uLong>(got);
    }
    char* out = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < size) {
        if (f->taken == f->held) {
            // The file's position is the end of what was read ahead.
            f->ahead_at += static_cast<long long>(f->held);
            std::size_t got = 0;
            f->held = platform::fs::read_bytes(f->file.get(), f->ahead, kReadAhead, &got) ? got : 0;
            f->taken = 0;
            if (f->held == 0) break;
        }
        const std::size_t n = std::min<std::size_t>(size - done, f->held - f->taken);
        std::memcpy(out + done, f->ahead + f->taken, n);
        f->taken += n;
        done += n;
    }
    return static_cast<uLong>(done);
}

uLong write_archive_file(voidpf, voidpf stream, const void* buf, uLong size) {
    if (platform::fs::write_bytes(stream_of(stream), buf, size)) return size;
    static_cast<ArchiveFile*>(stream)->write_failed = true;
    return 0;
}

ZPOS64_T tell_archive_file(voidpf, voidpf stream) {
    ArchiveFile* f = opened_of(stream);
    const long long at = f->writes ? file_offset(f->file.get()) : f->ahead_at + static_cast<long long>(f->taken);
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long seek_archive_file(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ArchiveFile* f = opened_of(stream);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    if (f->writes) return seek_file(f->file.get(), static_cast<long long>(offset), whence) ? 0 : -1;
    // A place inside what was read ahead is taken from there.
    long long target = static_cast<long long>(offset);
    if (whence == SEEK_CUR) target += f->ahead_at + static_cast<long long>(f->taken);
    if (whence != SEEK_END && target >= f->ahead_at &&
        target <= f->ahead_at + static_cast<long long>(f->held)) {
        f->taken = static_cast<std::size_t>(target - f->ahead_at);
        return 0;
    }
    const bool moved = whence == SEEK_END ? seek_file(f->file.get(), static_cast<long long>(offset), SEEK_END)
                                          : target >= 0 && seek_file(f->file.get(), target, SEEK_SET);
    f->held = f->taken = 0;
    f->ahead_at = file_offset(f->file.get());
    return moved && f->ahead_at >= 0 ? 0 : -1;
}

// An archive written is renamed into place next (Physics.rbz): its bytes go
// to the disk first, so that a power cut after the rename finds them.
int close_archive_file(voidpf, voidpf stream) {
    std::unique_ptr<ArchiveFile> opened(static_cast<ArchiveFile*>(stream));
    const bool flushed = !opened->writes || platform::fs::flush_to_disk(opened->file.get());
    const bool closed = std::fclose(opened->file.release()) == 0;
    return flushed && closed && !opened->write_failed ? 0 : EOF;
}

int archive_file_error(voidpf, voidpf stream) { return std::ferror(stream_of(stream)); }

}  // namespace

zlib_filefunc64_def* archive_file_functions() {
    static zlib_filefunc64_def functions = {open_archive_file, read_archive_file, write_archive_file,
                                            tell_archive_file, seek_archive_file, close_archive_file,
                                            archive_file_error, nullptr};
    return &functions;
}

UnzipArchive open_unzip(const std::string& path) {
    if (path.empty()) return nullptr;
    return UnzipArchive(unzOpen2_64(path.c_str(), archive_file_functions()));
}

bool open_member(unzFile archive, const std::string& name) {
    constexpr int kIgnoreCase = 2;
    // Opening works on whichever entry was located last, so the search comes first.
    return unzLocateFile(archive, name.c_str(), kIgnoreCase) == UNZ_OK && unzOpenCurrentFile(archive) == UNZ_OK;
}

}  // namespace grn::files
