#include "platform/process.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

bool is_readable(const void* p, std::size_t n) {
    // process_vm_readv on ourselves reports EFAULT for unmapped or unreadable
    // pages instead of raising a signal.
    char buf[64];
    auto addr = static_cast<const char*>(p);
    while (n > 0) {
        std::size_t chunk = n < sizeof buf ? n : sizeof buf;
        iovec local{buf, chunk};
        iovec remote{const_cast<char*>(addr), chunk};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk))
            return false;
        addr += chunk;
        n -= chunk;
    }
    return true;
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

std::string executable_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

void message_box(const char* text) {
    using Sink = void (*)(const char* text, const char* caption);
    if (auto sink = reinterpret_cast<Sink>(dlsym(RTLD_DEFAULT, "grn_testhost_message_box"))) {
        sink(text, "Error");
        return;
    }
    std::fprintf(stderr, "[message box] %s\n", text);
}

}  // namespace platform
