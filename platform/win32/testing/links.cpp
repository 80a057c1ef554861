#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace platform::testing {
namespace {

std::wstring wide(const std::string& s) {
    std::wstring out(s.size(), L'\0');
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

std::string last_error_text() { return "error " + std::to_string(GetLastError()); }

// The mount-point reparse data a junction holds: the NT path of the target
// ("\??\C:\...") as substitute name, the plain path as print name.
bool make_junction(const std::string& link, const std::string& target, std::string* why) {
    char full[MAX_PATH];
    if (!GetFullPathNameA(target.c_str(), MAX_PATH, full, nullptr)) return false;
    const std::wstring print = wide(full), substitute = L"\\??\\" + print;
    if (!CreateDirectoryA(link.c_str(), nullptr)) {
        if (why) *why = "CreateDirectory: " + last_error_text();
        return false;
    }
    const HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (why) *why = "CreateFile: " + last_error_text();
        RemoveDirectoryA(link.c_str());
        return false;
    }
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + 8 + names);
    auto put16 = [&](std::size_t at, std::size_t v) {
        buffer[at] = static_cast<unsigned char>(v & 0xff);
        buffer[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, 8 + names);                                              // ReparseDataLength
    put16(8, 0);                                                      // SubstituteNameOffset
    put16(10, substitute.size() * sizeof(wchar_t));                   // SubstituteNameLength
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));             // PrintNameOffset
    put16(14, print.size() * sizeof(wchar_t));                        // PrintNameLength
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr) != 0;
    if (!ok && why) *why = "FSCTL_SET_REPARSE_POINT: " + last_error_text();
    CloseHandle(h);
    if (!ok) RemoveDirectoryA(link.c_str());
    return ok;
}

}  // namespace

bool make_link(const std::string& link, const std::string& target, bool folder, std::string* why) {
    if (folder) return make_junction(link, target, why);
    char full[MAX_PATH];
    if (!GetFullPathNameA(target.c_str(), MAX_PATH, full, nullptr)) return false;
    if (!CreateSymbolicLinkA(link.c_str(), full, 0)) {
        if (why) *why = "CreateSymbolicLink: " + last_error_text();
        return false;
    }
    // Wine 8 reports success and makes nothing.
    const DWORD a = GetFileAttributesA(link.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    if (why) *why = "CreateSymbolicLink reported success, but there is no link";
    return false;
}

}  // namespace platform::testing

namespace platform::testing {

int run_this_program(const std::string& arguments, const std::string& variable, const std::string& value,
                     unsigned timeout_ms) {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return -1;
    std::string line = "\"" + std::string(exe) + "\" " + arguments;
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    // The child inherits the environment as it is at CreateProcess.
    if (!SetEnvironmentVariableA(variable.c_str(), value.c_str())) return -1;
    // Its output is not the caller's: a harness starting it hundreds of
    // times would drown its own.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (nul != INVALID_HANDLE_VALUE) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = nul;
    }
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(exe, command.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE, 0,
                                        nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(variable.c_str(), nullptr);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) return -1;
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 10'000);
        code = static_cast<DWORD>(-1);
    } else if (!GetExitCodeProcess(pi.hProcess, &code)) {
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace platform::testing
