#include "platform/process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

bool is_readable(const void* p, std::size_t n) {
    // Handing the bytes to the kernel makes it check them for us: write()
    // reports EFAULT for unmapped or unreadable pages instead of raising a
    // signal (and qemu's user mode, which lacks process_vm_readv, does the same).
    int fds[2];
    if (pipe(fds) != 0) return false;
    bool ok = true;
    auto addr = static_cast<const char*>(p);
    char sink[512];
    while (ok && n > 0) {
        const std::size_t chunk = n < sizeof sink ? n : sizeof sink;
        ok = write(fds[1], addr, chunk) == static_cast<ssize_t>(chunk) && read(fds[0], sink, chunk) == static_cast<ssize_t>(chunk);
        addr += chunk;
        n -= chunk;
    }
    close(fds[0]);
    close(fds[1]);
    return ok;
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
