#include "platform/held_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/file_faults.h"

namespace platform {

namespace {

// A LoadLibraryEx flag of Windows 8 and of Windows Vista and 7 with KB2533623
// (and of Wine); named here because older mingw headers lack it.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

bool absolute(const std::string& path) {
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() > 1 && path[0] == '\\' && path[1] == '\\');
}

#ifdef GRN_LOAD_HOOK
testing::LoadHook load_hook = nullptr;
#endif

HMODULE load_library(const std::string& path, DWORD flags) {
#ifdef GRN_LOAD_HOOK
    if (load_hook && !load_hook(path.c_str(), flags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
#endif
    return LoadLibraryExA(path.c_str(), nullptr, flags);
}

}  // namespace

#ifdef GRN_LOAD_HOOK
void testing::set_load_hook(testing::LoadHook hook) { load_hook = hook; }
#endif

bool HeldFile::hold(const std::string& path) {
    release();
    // The test builds' fault switch, as for every other file call; nothing of
    // it is in the deliverables.
    if (fs::file_call(fs::Call::open)) {
        SetLastError(ERROR_IO_DEVICE);
        return false;
    }
    // No FILE_SHARE_WRITE and no FILE_SHARE_DELETE: no writer, no rename or
    // delete while we hold it, and no opening it while a writer has it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

bool HeldFile::read_all(std::string& bytes, std::size_t max_bytes) {
    bytes.clear();
    if (!handle_ || fs::file_call(fs::Call::read)) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > max_bytes)
        return false;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));  // bad_alloc goes to the caller
    // At most max_bytes, which the loader keeps far below 4 GiB: one read.
    DWORD got = 0;
    if (!bytes.empty() && (!ReadFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                           got != bytes.size())) {
        bytes.clear();
        return false;
    }
    return true;
}

void HeldFile::release() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

bool load_exact(Module& module, const std::string& path) {
    module.close();
    if (!absolute(path)) return false;
    // The main plug-in imports system libraries only, so they are looked for
    // in the system folder alone: never in its own folder, where a file named
    // like one of them would otherwise be taken first.
    HMODULE handle = load_library(path, kSearchSystem32);
    // Windows XP, and Vista or 7 without KB2533623, refuse the flag as an
    // invalid parameter. There the imports are looked for as the game's own
    // are (the game's folder, then the system folders): no folder the game
    // does not search already, and not the plug-in's (which the altered
    // search order would put first).
    if (!handle && GetLastError() == ERROR_INVALID_PARAMETER) handle = load_library(path, 0);
    if (!handle) return false;
    module.adopt(handle);
    return true;
}

std::string own_library_dir(int up) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&own_library_dir), &self))
        return {};
    // A longer path is of no use to the ANSI functions, whatever it says.
    wchar_t wide[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, wide, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    // Cut in the wide text: in a double-byte code page the second byte of a
    // character can be the backslash's.
    for (int level = 0; level <= up; ++level) {
        if (level > 0 && n > 0) --n;  // the backslash of the folder below
        while (n > 0 && wide[n - 1] != L'\\' && wide[n - 1] != L'/') --n;
    }
    if (n == 0) return {};
    // UTF-8 (an option of Windows 10 and later) spells every character but a
    // lone surrogate, and takes neither the best-fit flag nor the used-default
    // question.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL replaced = FALSE;
    char ansi[MAX_PATH];
    const int bytes = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide,
                                          static_cast<int>(n), ansi, sizeof ansi, nullptr, utf8 ? nullptr : &replaced);
    if (bytes <= 0 || replaced) return {};
    return std::string(ansi, static_cast<std::size_t>(bytes));
}

}  // namespace platform
