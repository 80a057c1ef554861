#pragma once
// The game folder under chaos: the driver changes it between events (files
// deleted, made read-only, truncated, filled with garbage) and, after every
// event, checks that what the plug-in itself wrote still reads back: the
// settings, the catalogue caches, the host files it replaces and their
// backups. A file is compared with what the plug-in last wrote, never with
// garbage the driver put there.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "weighted.h"

namespace chaos {

class GameFolder {
public:
    // `decodes_as_table(path)`: whether the plug-in's own JSON reader takes
    // the file at the Windows-style `path` as a table.
    GameFolder(std::filesystem::path root, std::function<bool(const std::string&)> decodes_as_table);

    // One change by someone other than the plug-in; what it was, as text.
    std::string change(Rng& rng);
    // The faults since the last check (each as text); the state seen now
    // becomes the one the next check compares with.
    // `writing`: the plug-in has work under way (a worker packing an
    // archive), whose temporary file is not yet left behind.
    std::vector<std::string> check(bool writing = false);
    // A host file put back as the game's installer has it (deleted, then the
    // demo game laid out again), as a player does whose starts keep failing
    // their file checks; what it was, as text.
    std::string reinstall(const std::string& rel);
    // Takes the folder as it is now as known, without checking it.
    void accept_as_is();

    // A file as last seen: its contents by digest (the archive is megabytes,
    // and the folder is looked at after every event).
    struct State {
        bool exists = false;
        std::filesystem::file_time_type time{};
        std::uintmax_t size = 0;
        std::size_t digest = 0;
        bool same_bytes(const State& o) const {
            return exists == o.exists && size == o.size && digest == o.digest;
        }
        bool operator==(const State& o) const { return same_bytes(o) && time == o.time; }
    };

private:
    enum class Kind { settings, cache, archive, host_list, backup, other };
    struct Watched {
        std::string path;  // relative, as laid out
        Kind kind;
        std::string original;  // for a backup: the file it keeps
    };
    State read(const std::string& rel) const;
    std::string bytes(const std::string& rel) const;
    void check_one(const Watched& w, const State& before, const State& now,
                   const std::map<std::string, State>& prior, std::vector<std::string>& faults);

    std::filesystem::path root_;
    std::function<bool(const std::string&)> decodesAsTable_;
    std::vector<Watched> watched_;
    std::map<std::string, State> known_;
    // The last states of each watched file, oldest first. A copy runs beside
    // the game's frames: a backup taken from its original before the driver
    // changed that original still is a copy of it.
    std::map<std::string, std::vector<State>> recent_;
    void remember();
};

}  // namespace chaos
