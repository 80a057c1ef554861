#include "body_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace grn::transfers {

namespace {

namespace fs = std::filesystem;

// The file's name for the system: Windows paths use backslashes.
fs::path local_path(std::string path) {
    constexpr auto separator = static_cast<char>(fs::path::preferred_separator);
    for (char& c : path)
        if (c == '\\') c = separator;
    return fs::path(path);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Missing folders of the file's folder part; true when it exists afterwards.
bool make_parent_folders(const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (folder.empty()) return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

bool write_all(const fs::path& file, std::string_view body) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.string().c_str(), "wb"));
    if (!f) return false;
    const bool written = std::fwrite(body.data(), 1, body.size(), f.get()) == body.size();
    const bool flushed = std::fflush(f.get()) == 0;
    return std::fclose(f.release()) == 0 && written && flushed;
}

}  // namespace

bool write_body_file(const std::string& file_path, std::string_view body) {
    const fs::path target = local_path(file_path);
    if (!make_parent_folders(target)) return false;
    fs::path partial = target;
    partial += ".download";
    std::error_code ec;
    if (!write_all(partial, body)) {
        fs::remove(partial, ec);
        return false;
    }
    fs::rename(partial, target, ec);
    if (!ec) return true;
    fs::remove(partial, ec);
    return false;
}

}  // namespace grn::transfers
