// The copy a file job makes, which can be stopped between blocks. In a
// source of its own so that a library that never copies (the update loader,
// whose size is capped) does not carry it.
#include "platform/fs.h"

#include <windows.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/file_faults.h"

namespace platform::fs {
namespace {

bool fault(Call call) {
    if (!file_call(call)) return false;
    SetLastError(ERROR_IO_DEVICE);
    errno = EIO;
    return true;
}

}  // namespace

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

}  // namespace platform::fs
