#pragma once
// A game folder for the simulator and end-to-end tests, laid out the same way
// every time: the host's own files the plug-in reads, replaces and backs up,
// and the folders it writes to. Existing files are left as they are, so a
// second start finds what the first one left. The service's packages come
// from the same generator, so the digests committed in scripts/features/digests.lua
// hold for both.
#include <string>
#include <vector>

namespace demo {

// Creates `dir` and what a player's installation has below it; false with a
// reason in `error` when a file cannot be written.
bool lay_out_game_folder(const std::string& dir, std::string& error);

// Points the installation at a service, as a player would: grndata\redirect.
bool write_redirect(const std::string& dir, const std::string& host, std::string& error);

struct Package {
    std::string path;  // below "plugin/data/": "physics/base.zip"
    std::string bytes;
};

// The service's downloads, built once per process.
const std::vector<Package>& service_packages();

// The package served under `path` ("physics/base.zip"), or nullptr.
const Package* find_package(const std::string& path);

// Writes every package below `dir` under its path ("/" made a folder).
bool write_service_packages(const std::string& dir, std::string& error);

}  // namespace demo
