// Windows file semantics on Linux. The tests that hold this file to the real
// Win32 calls (run under Wine) are in tests/files.
#include "platform/fs.h"

#include "platform/file_faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace platform::fs {
namespace {

// Folds ASCII letters alone; the bytes of other characters pass unchanged, so two names that
// differ in the case of an accented letter count as different.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    // The loop stops at the first terminator, so the names are equal if both ended there: "save"
    // against "saves" fails here.
    return *a == *b;
}

// The name in `dir` that equals `name` ignoring case, or empty.
std::string find_ignoring_case(const std::string& dir, const std::string& name) {
    // native_path passes an empty `dir` while it looks at the first component of a relative path;
    // that means the current folder.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (equal_ignoring_case(e->d_name, name.c_str())) {
            found = e->d_name;
            // If several names differ in case alone, the first one readdir returns wins, and that
            // order is not defined.
            break;
        }
    }
    closedir(d);
    return found;
}

// A call the fault switch fails, with the system's error for a failed I/O.
bool fault(Call call) {
    if (!file_call(call)) return false;
    errno = EIO;
    return true;
}

// The owner's write bit decides, whatever group and others may do; set_read_only(false) sets that
// same bit.
bool is_read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// The result of stat on the native path; false when it does not exist.
bool stat_path(const std::string& path, struct stat* st) {
    return !path.empty() && stat(native_path(path).c_str(), st) == 0;
}

// FindFirstFile's name matching: * and ? ignoring case.
bool wildcard_match(const char* mask, const char* name) {
    // `star` is the last * seen and `resume` the place in the name where its match ends. On a
    // mismatch the star takes one more character and matching restarts behind it. Mask "*ab" with
    // name "aab": a matches a, b fails on the second a, so the star takes the first a, and "ab"
    // then matches the rest.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || (*mask && fold(*mask) == fold(*name))) {
            ++mask;
            ++name;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    // The name is used up, so what is left of the mask may consist of stars alone, which match
    // nothing.
    return *mask == '\0';
}

// "*.*" matches names without an extension too, and so does any mask ending in ".*".
bool pattern_matches(const std::string& mask, const char* name) {
    if (wildcard_match(mask.c_str(), name)) return true;
    // With mask "save.*" and name "save" the last two characters are cut off and "save" is matched
    // again; "*.*" becomes "*". A name with a dot has had its full chance above.
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && !std::strchr(name, '.'))
        return wildcard_match(mask.substr(0, mask.size() - 2).c_str(), name);
    return false;
}

// NTFS lists "." and ".." first, then the names in upper-case order.
bool listing_order(const std::pair<std::string, bool>& a, const std::pair<std::string, bool>& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
    for (std::size_t i = 0; i < a.first.size() && i < b.first.size(); ++i) {
        // Folding to upper case decides where characters between Z and a go: "ab" comes before
        // "a_", because B (0x42) is below _ (0x5F) while b (0x62) is above it.
        const char x = fold(a.first[i]), y = fold(b.first[i]);
        // Compared as unsigned, so that bytes from 0x80 up sort behind ASCII also where char is
        // signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    // Names equal but for case can exist side by side here; the byte order settles them, so the
    // sort has one result.
    return a.first < b.first;
}

// Owns a descriptor and closes it on any early return. It cannot be copied, since two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Reports the result of closing, which the destructor cannot. The member is emptied first, so
    // the destructor does not close the number again, even after a failure.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// write may take fewer bytes than offered, so the rest is offered again. A signal is no failure; a
// result of 0 is, as the loop might otherwise not end.
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// `stop` is looked at before each block of up to 65536 bytes. Being stopped returns false just as
// an I/O error does, and copy_file then removes its temporary file.
bool copy_content(int in, int out, const std::atomic<bool>* stop) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        if (stop && stop->load()) return false;
        const ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!write_all(out, buf.data(), static_cast<std::size_t>(r))) return false;
    }
}

}  // namespace

// Turns a Windows path into one that names the existing entries: a component spelled exactly as on
// disk is kept, otherwise a match ignoring case replaces it. "Data\Save.txt" becomes
// "data/save.txt" if those exist. Missing components stay as given, so the result also serves for
// creating files. An empty path gives an empty result, which the callers treat as failure.
std::string native_path(const std::string& path) {
    if (path.empty()) return {};
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    // Empty components are skipped below, so the leading separator has to be put in here or an
    // absolute path would become relative.
    std::string out = p[0] == '/' ? "/" : "";
    bool resolving = true;  // once a component is missing, nothing below it exists
    std::size_t pos = 0;
    while (pos < p.size()) {
        std::size_t end = p.find('/', pos);
        if (end == std::string::npos) end = p.size();
        const std::string comp = p.substr(pos, end - pos);
        pos = end + 1;
        if (comp.empty()) continue;
        const std::string prefix = (out.empty() || out.back() == '/') ? out : out + "/";
        std::string candidate = prefix + comp;
        struct stat st;
        // lstat, so that a link whose target is gone still counts as present under its own name.
        if (resolving && comp != "." && comp != ".." && lstat(candidate.c_str(), &st) != 0) {
            const std::string found = find_ignoring_case(out, comp);
            if (found.empty())
                resolving = false;
            else
                candidate = prefix + found;
        }
        out = std::move(candidate);
    }
    // The loop drops a trailing separator; it is put back because the system treats "name/" as a
    // folder.
    if (p.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out.empty() ? "." : out;
}

// `directory` and `read_only` describe what a link points at, and a link without a target gives
// false. `link` is filled last because its lstat overwrites `st`.
bool attributes(const std::string& path, Attributes* out) {
    struct stat st;
    if (!stat_path(path, &st)) return false;
    out->directory = S_ISDIR(st.st_mode);
    out->read_only = is_read_only(st);
    out->link = lstat(native_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return true;
}

bool set_read_only(const std::string& path, bool read_only) {
    const std::string p = native_path(path);
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Read-only takes the write bit from all three classes, writable gives it back to the owner
    // alone: 0666 becomes 0444 and then 0644.
    mode = read_only ? (mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH}) : (mode | S_IWUSR);
    return chmod(p.c_str(), mode) == 0;
}

MakeDir make_directory(const std::string& path) {
    if (fault(Call::make_folder)) return MakeDir::failed;
    const std::string p = native_path(path);
    if (p.empty()) return MakeDir::failed;
    if (mkdir(p.c_str(), 0777) == 0) return MakeDir::created;
    // EEXIST comes for any entry of that name, so `exists` does not prove that it is a folder.
    return errno == EEXIST ? MakeDir::exists : MakeDir::failed;
}

bool remove_directory(const std::string& path) {
    if (fault(Call::remove)) return false;
    const std::string p = native_path(path);
    struct stat st;
    // For a link to a folder the link itself goes and the target stays untouched; rmdir would
    // refuse a link. Links to files and links without a target are refused.
    if (!p.empty() && lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        return unlink(p.c_str()) == 0;
    }
    return !p.empty() && rmdir(p.c_str()) == 0;
}

bool delete_file(const std::string& path) {
    if (fault(Call::remove)) return false;
    const std::string p = native_path(path);
    struct stat st;
    if (p.empty() || lstat(p.c_str(), &st) != 0) return false;
    // The read-only check has to be made here: unlink asks for write permission on the folder, not
    // on the file. Links are exempt, and since lstat was used, one without a target can be deleted
    // too.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && is_read_only(st))) return false;
    return unlink(p.c_str()) == 0;
}

bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
    return copy_file(from, to, fail_if_exists, nullptr);
}

bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists,
               const std::atomic<bool>* stop) {
    if (fault(Call::copy)) return false;
    const std::string src = native_path(from), dst = native_path(to);
    if (src.empty() || dst.empty()) return false;
    Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // open with O_RDONLY succeeds on a folder, so the folder is recognised here.
    if (in.get() < 0 || fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    struct stat existing;
    if (stat(dst.c_str(), &existing) == 0) {
        if (fail_if_exists || S_ISDIR(existing.st_mode) || is_read_only(existing)) return false;
        // Same device and inode mean one file under two names, for instance through a link.
        if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return false;
    }
    // The copy is written beside the destination and renamed over it, so a
    // failure half-way leaves the old destination (or none) in place.
    std::string temp = dst + ".grncopy-XXXXXX";
    // mkstemp writes the chosen name into `temp`. Being in the destination's folder, the file can
    // be renamed without crossing file systems.
    Fd out(mkstemp(temp.data()));
    if (out.get() < 0) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // The order matters: times are set after the content, as writing would change them, and close
    // comes before rename, so that an error reported on closing still leaves the old destination.
    // fchmod is needed because mkstemp creates the file for its owner alone.
    const bool ok = copy_content(in.get(), out.get(), stop) && fchmod(out.get(), st.st_mode & 07777) == 0 &&
                    futimens(out.get(), times) == 0 && out.close() && rename(temp.c_str(), dst.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool replace_file(const std::string& from, const std::string& to) {
    if (fault(Call::rename)) return false;
    const std::string src = native_path(from), dst = native_path(to);
    if (src.empty() || dst.empty()) return false;
    struct stat existing;
    // rename would replace a read-only file without complaint, because it needs permission on the
    // folder alone.
    if (stat(dst.c_str(), &existing) == 0 && (S_ISDIR(existing.st_mode) || is_read_only(existing)))
        return false;
    return rename(src.c_str(), dst.c_str()) == 0;
}

bool rename_folder(const std::string& from, const std::string& to) {
    if (fault(Call::rename)) return false;
    const std::string src = native_path(from), dst = native_path(to);
    struct stat st;
    // Any entry at the destination blocks the move, even a link without a target; rename alone
    // would replace an empty folder.
    if (src.empty() || dst.empty() || lstat(dst.c_str(), &st) == 0) return false;
    if (lstat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return rename(src.c_str(), dst.c_str()) == 0;
}

bool last_write_time(const std::string& path, LocalTime* out) {
    struct stat st;
    if (!stat_path(path, &st)) return false;
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    std::tm tm{};
    if (!localtime_r(&st.st_mtime, &tm)) return false;
    *out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return true;
}

// fflush hands the buffered bytes to the system and fsync brings them to the disk; the other way
// round, fsync would miss what is still buffered.
bool flush_to_disk(std::FILE* file) {
    return !fault(Call::write) && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

File open_file(const std::string& path, const char* mode) {
    if (fault(Call::open)) return nullptr;
    const std::string p = native_path(path);
    if (p.empty()) return nullptr;
    const bool writes = std::strpbrk(mode, "wa+") != nullptr;
    struct stat st;
    // Checked before fopen, because mode "w" empties the file on opening and a privileged process
    // is not held back by the permission bits.
    if (writes && stat(p.c_str(), &st) == 0 && is_read_only(st)) {
        errno = EACCES;
        return nullptr;
    }
    File f(std::fopen(p.c_str(), mode));
    // Windows cannot open a folder as a file; Linux can, and fails on reading.
    if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return f;
}

struct Entry {
    std::string name;
    bool directory;
    bool link;
};

// The whole listing, taken at the start, and the position in it. Entries created or deleted during
// the search do not change what it returns.
struct Search::Impl {
    std::vector<Entry> entries;
    std::size_t pos = 0;
};

// Defaulted here, behind Impl's definition, because destroying impl_ needs the complete type.
Search::Search() = default;
Search::~Search() = default;
Search::Search(Search&&) noexcept = default;
Search& Search::operator=(Search&&) noexcept = default;

// Reads and sorts all matches and stands on the first. False with failed_ unset means that nothing
// matched; failed_ set means that the listing itself failed.
bool Search::start(const std::string& pattern) {
    close();
    failed_ = false;
    if (fault(Call::list)) {
        failed_ = true;
        return false;
    }
    // The separator stays with the folder, so "\*.txt" searches the root and not the current
    // folder. Wildcards work in the last component alone.
    const std::size_t cut = pattern.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (mask.empty()) return false;
    const std::string dir = folder.empty() ? "." : native_path(folder);
    DIR* d = opendir(dir.c_str());
    if (!d) {
        // A missing folder lists nothing; a folder that cannot be read fails.
        failed_ = errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
        return false;
    }
    auto impl = std::make_unique<Impl>();
    while (dirent* e = readdir(d)) {
        if (!pattern_matches(mask, e->d_name)) continue;
        struct stat st;
        // The first call follows a link, so a link to a folder counts as a directory; the second
        // looks at the link itself.
        const bool is_dir = fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        const bool is_link = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        impl->entries.push_back({e->d_name, is_dir, is_link});
    }
    closedir(d);
    if (impl->entries.empty()) return false;
    std::sort(impl->entries.begin(), impl->entries.end(),
              [](const Entry& a, const Entry& b) { return listing_order({a.name, a.directory}, {b.name, b.directory}); });
    impl_ = std::move(impl);
    set_current();
    return true;
}

// At the end of the list the search closes itself and returns false; failed_ tells a failure from
// that normal end.
bool Search::next() {
    if (!impl_) return false;
    if (fault(Call::list)) {
        close();
        failed_ = true;
        return false;
    }
    if (++impl_->pos >= impl_->entries.size()) {
        close();
        return false;
    }
    set_current();
    return true;
}

void Search::set_current() {
    const Entry& e = impl_->entries[impl_->pos];
    name_ = e.name;
    directory_ = e.directory;
    link_ = e.link;
}

// Leaves failed_ alone, so it can still be read after next() has closed the search; start() resets
// it.
void Search::close() {
    impl_.reset();
    name_.clear();
    directory_ = false;
    link_ = false;
}

bool Search::is_open() const { return impl_ != nullptr; }

}  // namespace platform::fs
