#pragma once
// Feeding files and archive members to an MD5 accumulator: how the application
// checks installed car models, physics files and stage files.
#include <atomic>
#include <string>

#include "hash/md5.h"

namespace grn::hash {

// Adds the content of the file at `path`: through zlib's gzip reader, so a
// gzip file adds its decompressed content and any other file its bytes. When
// the file cannot be opened, it is looked for in an ".rbz" archive that stands
// in for one of its folders (grndata\cars\x.lsp as the member cars/x.lsp of
// grndata\cars.rbz, and so on for each folder of the path, first match wins,
// member names ignoring case). False, with nothing added, when neither is
// found; a read error part-way ends the adding and still counts as found.
// `stop`, when given, is looked at between blocks: set, the adding ends there
// (the digest is then of part of the file, for a caller that drops it).
bool add_file(Md5& md5, const std::string& path, const std::atomic<bool>* stop = nullptr);

// Adds the uncompressed content of the member `member` ("\" or "/" separated,
// found ignoring case) of the zip archive at `zip_path`; false, with nothing
// added, when the archive or the member cannot be opened.
bool add_file_in_zip(Md5& md5, const std::string& member, const std::string& zip_path);

}  // namespace grn::hash
