/*
 * Gives each benchmark name its own folder under bench-work, keeping what an earlier run left
 * there, and exits with status 1 when a command returns nonzero.
 */
#include "side_by_side.h"

#include <cstdio>

#include "platform/process.h"

namespace bench {

std::filesystem::path work_folder(const std::string& name) {
    const auto folder = std::filesystem::path(platform::executable_dir()) / "bench-work" / name;
    std::filesystem::create_directories(folder);
    return folder;
}

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench: '%s' failed\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace bench
