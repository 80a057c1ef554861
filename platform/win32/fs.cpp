#include "platform/fs.h"

#include <windows.h>

#include <io.h>

#include <memory>
#include <new>

#include "platform/file_faults.h"

namespace platform::fs {
namespace {

// A call the fault switch fails, with the system's error for a failed I/O.
bool fault(Call call) {
    if (!file_call(call)) return false;
    SetLastError(ERROR_IO_DEVICE);
    errno = EIO;
    return true;
}

}  // namespace

bool attributes(const std::string& path, Attributes* out) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    out->directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out->read_only = (a & FILE_ATTRIBUTE_READONLY) != 0;
    out->link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return true;
}

bool set_read_only(const std::string& path, bool read_only) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    a = read_only ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD{FILE_ATTRIBUTE_READONLY});
    return SetFileAttributesA(path.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

MakeDir make_directory(const std::string& path) {
    if (fault(Call::make_folder)) return MakeDir::failed;
    if (CreateDirectoryA(path.c_str(), nullptr)) return MakeDir::created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? MakeDir::exists : MakeDir::failed;
}

bool remove_directory(const std::string& path) {
    return !fault(Call::remove) && RemoveDirectoryA(path.c_str()) != 0;
}

bool delete_file(const std::string& path) { return !fault(Call::remove) && DeleteFileA(path.c_str()) != 0; }

namespace {

bool is_read_only(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

// Windows documents that CopyFile refuses a read-only destination and carries
// the source's attributes, and MoveFileEx refuses to replace a read-only file.
// Both are spelled out here so that they hold wherever CopyFile and MoveFileEx
// are less strict (Wine's, which runs the test suite, does neither).
bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
    if (fault(Call::copy)) return false;
    if (is_read_only(to)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!CopyFileA(from.c_str(), to.c_str(), fail_if_exists ? TRUE : FALSE)) return false;
    if (is_read_only(from) && !is_read_only(to)) set_read_only(to, true);
    return true;
}

namespace {

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
    bool close() {
        const bool closed = !ok() || CloseHandle(h) != 0;
        h = INVALID_HANDLE_VALUE;
        return closed;
    }
};

// The file's bytes block by block into `out`, `stop` looked at before each.
bool copy_blocks(HANDLE in, HANDLE out, const std::atomic<bool>& stop) {
    static constexpr DWORD kBlock = 64 * 1024;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlock]);
    if (!buffer) return false;
    for (;;) {
        if (stop.load()) {
            SetLastError(ERROR_REQUEST_ABORTED);
            return false;
        }
        DWORD got = 0;
        if (!ReadFile(in, buffer.get(), kBlock, &got, nullptr)) return false;
        if (got == 0) return true;
        for (DWORD done = 0; done < got;) {
            DWORD wrote = 0;
            if (!WriteFile(out, buffer.get() + done, got - done, &wrote, nullptr) || wrote == 0) return false;
            done += wrote;
        }
    }
}

}  // namespace

// A copy that can be stopped: written block by block beside the destination
// and moved over it, as CopyFile would leave it (attributes, modification
// time), so a stopped or failed copy leaves the old destination or none.
bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists,
               const std::atomic<bool>* stop) {
    if (!stop) return copy_file(from, to, fail_if_exists);
    if (fault(Call::copy)) return false;
    const DWORD existing = GetFileAttributesA(to.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (fail_if_exists) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        if (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesA(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    Handle in(CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    FILETIME written;
    if (!in.ok() || !GetFileTime(in.h, nullptr, nullptr, &written)) return false;
    const std::string temp = to + ".grncopy";
    Handle out(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok()) return false;
    // Read-only comes last, once the copy is in place (it could not be moved).
    DWORD kept = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (kept == 0) kept = FILE_ATTRIBUTE_NORMAL;
    const bool ok = copy_blocks(in.h, out.h, *stop) && SetFileTime(out.h, nullptr, nullptr, &written) &&
                    out.close() && SetFileAttributesA(temp.c_str(), kept) &&
                    MoveFileExA(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        const DWORD error = GetLastError();
        out.close();
        DeleteFileA(temp.c_str());
        SetLastError(error);
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) set_read_only(to, true);
    return true;
}

bool replace_file(const std::string& from, const std::string& to) {
    if (fault(Call::rename)) return false;
    if (is_read_only(to)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool rename_folder(const std::string& from, const std::string& to) {
    if (fault(Call::rename)) return false;
    const DWORD a = GetFileAttributesA(from.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
}

bool last_write_time(const std::string& path, LocalTime* out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME t;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &t))
        return false;
    *out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return true;
}

std::string native_path(const std::string& path) { return path; }

File open_file(const std::string& path, const char* mode) {
    if (path.empty() || fault(Call::open)) return nullptr;
    return File(std::fopen(path.c_str(), mode));
}

bool flush_to_disk(std::FILE* file) {
    if (fault(Call::write) || std::fflush(file) != 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

struct Search::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA data{};
    ~Impl() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

Search::Search() = default;
Search::~Search() = default;
Search::Search(Search&&) noexcept = default;
Search& Search::operator=(Search&&) noexcept = default;

bool Search::start(const std::string& pattern) {
    close();
    failed_ = false;
    if (fault(Call::list)) {
        failed_ = true;
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->handle = FindFirstFileA(pattern.c_str(), &impl->data);
    if (impl->handle == INVALID_HANDLE_VALUE) {
        // Nothing there to list is no failure; a folder that cannot be read is.
        const DWORD e = GetLastError();
        failed_ = e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_NO_MORE_FILES &&
                  e != ERROR_INVALID_NAME && e != ERROR_DIRECTORY && e != ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    impl_ = std::move(impl);
    set_current();
    return true;
}

void Search::set_current() {
    name_ = impl_->data.cFileName;
    directory_ = (impl_->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    link_ = (impl_->data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Search::next() {
    if (!impl_) return false;
    if (fault(Call::list) || !FindNextFileA(impl_->handle, &impl_->data)) {
        const bool failed = GetLastError() != ERROR_NO_MORE_FILES;
        close();
        failed_ = failed;
        return false;
    }
    set_current();
    return true;
}

void Search::close() {
    impl_.reset();
    name_.clear();
    directory_ = false;
    link_ = false;
}

bool Search::is_open() const { return impl_ != nullptr; }

}  // namespace platform::fs
