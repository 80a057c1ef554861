#include "platform/fs.h"

#include <windows.h>

#include <io.h>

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
