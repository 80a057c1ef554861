/*
 * Packs a list of named byte strings into one zip archive held in memory. Each entry is compressed
 * and appended to the output as header, name and data, while its central directory record collects
 * in a second string. The directory and the end record follow after the last entry, because their
 * offsets and sizes are known only then. Numbers are written low byte first, as the format
 * demands.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <cstdint>

namespace demo {

namespace {

// 23 September 2004, noon, in MS-DOS form: the host's own release.
constexpr std::uint16_t kDosTime = 12 << 11;
// Years since 1980 sit above four bits of month and five of day: (24 << 9) | (9 << 5) | 23 =
// 12599.
constexpr std::uint16_t kDosDate = ((2004 - 1980) << 9) | (9 << 5) | 23;
constexpr int kLevel = 7;

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Negative window bits give a bare deflate stream, without the zlib header and checksum that a zip
// entry must not have. The buffer has the size of deflateBound, so one Z_FINISH call can end the
// stream.
bool deflate_raw(const std::string& in, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string directory;
    for (const ZipEntry& e : entries) {
        std::string packed;
        if (!deflate_raw(e.data, packed)) return {};
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // Taken before the entry is appended, so it points at the local header; the first entry
        // gets 0.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Version 2.0, no flags, deflate; the same fields head the entry and
        // its central directory record.
        std::string common;
        put16(common, 20);
        put16(common, 0);
        put16(common, Z_DEFLATED);
        put16(common, kDosTime);
        put16(common, kDosDate);
        put32(common, crc);
        put32(common, static_cast<std::uint32_t>(packed.size()));
        put32(common, static_cast<std::uint32_t>(e.data.size()));
        put16(common, static_cast<std::uint32_t>(e.name.size()));
        put16(common, 0);

        put32(out, 0x04034b50);
        out += common;
        out += e.name;
        out += packed;

        put32(directory, 0x02014b50);
        put16(directory, 20);
        directory += common;
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Written twice: entries on this disk, then entries in total.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

}  // namespace demo
