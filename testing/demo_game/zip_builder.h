#pragma once
// Zip archives built in memory, byte for byte the same on every run: entries in
// the order given, deflated, one fixed time stamp, no extra fields. The demo
// game's archive and the service's packages are made with it, so their
// digests can be committed.
#include <string>
#include <vector>

namespace demo {

struct ZipEntry {
    std::string name;  // "/" separated, as stored
    std::string data;
};

// The whole archive; empty when zlib fails.
std::string build_zip(const std::vector<ZipEntry>& entries);

}  // namespace demo
