#include "files/archive.h"

#include <minizip/ioapi.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "platform/fs.h"

namespace grn::files {
namespace {

// minizip's own file access would open, read and write behind the platform
// layer's back: its Windows paths, its read-only rule and its fault switch.
struct ArchiveFile {
    platform::fs::File file;
    bool writes = false;
    // minizip loses the error of a write made while it closes an entry (its
    // deflate's result takes the error's place): a failed write is kept here
    // and fails the archive's close, which minizip does check.
    bool write_failed = false;
};

std::FILE* stream_of(voidpf stream) { return static_cast<ArchiveFile*>(stream)->file.get(); }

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
    std::size_t got = 0;
    platform::fs::read_bytes(stream_of(stream), buf, size, &got);
    return static_cast<uLong>(got);
}

uLong write_archive_file(voidpf, voidpf stream, const void* buf, uLong size) {
    if (platform::fs::write_bytes(stream_of(stream), buf, size)) return size;
    static_cast<ArchiveFile*>(stream)->write_failed = true;
    return 0;
}

ZPOS64_T tell_archive_file(voidpf, voidpf stream) {
#if defined(_WIN32)
    const long long at = _ftelli64(stream_of(stream));
#else
    const off_t at = ftello(stream_of(stream));
#endif
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long seek_archive_file(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
#if defined(_WIN32)
    return _fseeki64(stream_of(stream), static_cast<long long>(offset), whence) == 0 ? 0 : -1;
#else
    return fseeko(stream_of(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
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
    return unzLocateFile(archive, name.c_str(), kIgnoreCase) == UNZ_OK && unzOpenCurrentFile(archive) == UNZ_OK;
}

}  // namespace grn::files
