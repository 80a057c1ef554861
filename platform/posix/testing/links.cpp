#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.h"
#include "platform/testing.h"

namespace platform::testing {

bool make_link(const std::string& link, const std::string& target, bool, std::string* why) {
    // An absolute target, as a junction always holds one.
    const std::string to = std::filesystem::absolute(platform::fs::native_path(target)).string();
    if (symlink(to.c_str(), platform::fs::native_path(link).c_str()) == 0) return true;
    if (why) *why = std::strerror(errno);
    return false;
}

}  // namespace platform::testing
