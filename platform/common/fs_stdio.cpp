#include <cerrno>

#include "platform/file_faults.h"
#include "platform/fs.h"

namespace platform::fs {

bool read_bytes(std::FILE* file, void* buffer, std::size_t n, std::size_t* got) {
    *got = 0;
    if (file_call(Call::read)) {
        errno = EIO;
        return false;
    }
    *got = std::fread(buffer, 1, n, file);
    return *got == n || !std::ferror(file);
}

bool write_bytes(std::FILE* file, const void* data, std::size_t n) {
    if (file_call(Call::write)) {
        errno = EIO;
        return false;
    }
    return std::fwrite(data, 1, n, file) == n;
}

}  // namespace platform::fs
