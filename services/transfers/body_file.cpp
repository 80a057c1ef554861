#include "body_file.h"

#include <cstdio>

#include "files/files.h"
#include "platform/fs.h"

namespace grn::transfers {

namespace {

bool write_all(const std::string& file, std::string_view body) {
    platform::fs::File f = platform::fs::open_file(file, "wb");
    if (!f) return false;
    const bool written = std::fwrite(body.data(), 1, body.size(), f.get()) == body.size();
    const bool flushed = std::fflush(f.get()) == 0;
    return std::fclose(f.release()) == 0 && written && flushed;
}

}  // namespace

bool write_body_file(const std::string& file_path, std::string_view body) {
    if (!files::mkpath(file_path)) return false;
    const std::string partial = file_path + ".download";
    if (write_all(partial, body) && platform::fs::replace_file(partial, file_path)) return true;
    platform::fs::delete_file(partial);
    return false;
}

}  // namespace grn::transfers
