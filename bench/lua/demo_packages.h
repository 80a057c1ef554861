#pragma once
// The demo service's packages written where a game folder holds them.
#include <filesystem>
#include <fstream>
#include <string>

#include "demo_game.h"

namespace bench {

inline bool write_package(const std::filesystem::path& to, const std::string& name) {
    const demo::Package* p = demo::find_package(name);
    if (!p) return false;
    std::filesystem::create_directories(to.parent_path());
    std::ofstream(to, std::ios::binary).write(p->bytes.data(), static_cast<std::streamsize>(p->bytes.size()));
    return true;
}

}  // namespace bench
