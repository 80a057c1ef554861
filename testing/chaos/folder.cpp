/*
 * Damages the game folder's files at random and judges how the plug-in treats them. The snapshot
 * in known_ is the reference: change() and reinstall() alter files and then take a new one, so the
 * driver's own edits are not held against the plug-in. check() takes the next snapshot, hands each
 * file that differs to check_one() for the rule of its kind, and keeps the new snapshot as the
 * reference, so one change is reported once. recent_ holds a short history of states per file,
 * against which a new backup is compared.
 */
#include "folder.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "demo_game.h"

namespace fs = std::filesystem;

namespace chaos {

namespace {

// The first five kinds act on the target drawn from kTargets; the last three have a place of their
// own and ignore it. A new kind needs an entry in kChanges to be drawn and a case in change() to
// have an effect.
enum class Change {
    remove,
    read_only,
    writable,
    truncate,
    garbage,
    remove_cache_folder,
    reinstall,
    settings
};

const Weighted<Change> kChanges[] = {
    {Change::remove, "delete", 4},
    {Change::read_only, "make read-only", 3},
    {Change::writable, "make writable", 3},
    {Change::truncate, "truncate", 4},
    {Change::garbage, "fill with garbage", 4},
    {Change::remove_cache_folder, "delete the cache folder", 1},
    {Change::reinstall, "lay the demo game out again", 1},
    {Change::settings, "write the settings as a player", 2},
};

// Settings a player or an older version could have left: auto-login as a
// developer (the extended Utils menu), a password in the clear, odd numbers.
std::string player_settings(Rng& rng) {
    const char* names[] = {"grndev", "grntest", "Player", "[Team]Driver", "a;b"};
    const char* numbers[] = {"3", "-5", "abc", "99999999999999999999", "0x10", ""};
    // Each statement makes at most one draw, so the order of draws is fixed. Two draws in one
    // expression would leave their order to the compiler, and the same seed could then lead to
    // different runs.
    std::string text = "[login]\nauto = " + std::string(chance(rng, 70) ? "true" : "false") + "\n";
    text += "name = " + std::string(names[below(rng, std::size(names))]) + "\n";
    if (chance(rng, 30))
        text += "pass = secret\n";
    else
        text += "passkey = 5ebe2294ecd0e0f08eab7690d2a6ee69\n";
    // The leading line break leaves a blank line after the section before, and the last line below
    // ends in two: the form complete_ini() expects.
    text += "\n[cars]\nrestore = " + std::string(chance(rng, 70) ? "true" : "false") + "\n";
    text += "slot = " + std::string(numbers[below(rng, std::size(numbers))]) + "\n";
    text += "\n[splits]\npos = " + std::string(numbers[below(rng, std::size(numbers))]) + "\n";
    text += "time = " + std::string(numbers[below(rng, std::size(numbers))]) + "\n\n";
    return text;
}

// What the driver may change: the plug-in's own files, the host's files it
// reads and replaces, and the error log. Never the redirect file: without it
// a restart would look for the real service.
const char* const kTargets[] = {
    "gravelrunner.ini",
    "grndata/cache/cars.json",
    "grndata/cache/carmodels.json",
    "grndata/cache/cargroups.json",
    "grndata/cache/car_group_map.json",
    "Physics.rbz",
    "Physics.rbz.grnbak",
    "cars/cars.ini",
    "cars/cars.ini.grnbak",
    "Maps/Tracks.ini",
    "savedgames/demo.lsp",
    "grndata/error.log",
};

// The form in which decodesAsTable_ gets its path: "grndata/cache/cars.json" becomes
// "grndata\cache\cars.json".
std::string windows_path(std::string rel) {
    for (auto& c : rel)
        if (c == '/') c = '\\';
    return rel;
}

// An INI text as the plug-in writes it: "[section]" lines, "key = value"
// lines and a blank line after each section; empty when there is nothing.
// Written in text mode: on Windows each line ends in CR LF.
bool complete_ini(std::string text, std::string& why) {
    // Drops the CR and searches on from the LF now in its place: "a\r\n" becomes "a\n". Text with
    // bare LFs, as player_settings() makes it, stays as it is.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    if (text.empty()) return true;
    // The size is tested first, since size() - 2 would wrap round for a single character.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) {
        why = "does not end with its last section's blank line";
        return false;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') continue;
        // A key without a value, such as "slot = ", still passes; a line that begins with a space
        // has no key.
        if (line.find(" = ") != std::string::npos && line.front() != ' ') continue;
        why = "holds the line \"" + line.substr(0, 60) + "\"";
        return false;
    }
    return true;
}

// A whole zip archive: a local header first and the end record at its end.
bool complete_zip(const std::string& bytes) {
    if (bytes.size() < 22 || bytes.compare(0, 4, "PK\x03\x04") != 0) return false;
    // The end record takes 22 bytes and may be followed by a comment of up to 65535, so it starts
    // within the last 65557 bytes. In an archive of 100000 bytes that is at offset 34443 or later;
    // a shorter file is searched from 0, as the unsigned subtraction would wrap.
    const std::size_t from = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
    const auto end = bytes.rfind("PK\x05\x06");
    return end != std::string::npos && end >= from && end + 22 <= bytes.size();
}

}  // namespace

// decodes_as_table must not be called from here: the driver builds this object before it has
// looked up the script functions its callback uses.
GameFolder::GameFolder(fs::path root, std::function<bool(const std::string&)> decodes_as_table)
    : root_(std::move(root)), decodesAsTable_(std::move(decodes_as_table)) {
    // A backup and its original must both be listed, the backup under the original's path plus
    // ".grnbak": check_one() looks them up with at(), which throws for an unknown path.
    watched_ = {
        {"gravelrunner.ini", Kind::settings, ""},
        {"grndata/cache/cars.json", Kind::cache, ""},
        {"grndata/cache/carmodels.json", Kind::cache, ""},
        {"grndata/cache/cargroups.json", Kind::cache, ""},
        {"grndata/cache/car_group_map.json", Kind::cache, ""},
        {"Physics.rbz", Kind::archive, ""},
        {"cars/cars.ini", Kind::host_list, ""},
        {"Physics.rbz.grnbak", Kind::backup, "Physics.rbz"},
        {"cars/cars.ini.grnbak", Kind::backup, "cars/cars.ini"},
    };
    accept_as_is();
}

// A file that cannot be opened gives an empty text, just like an empty file, so callers test for
// existence first.
std::string GameFolder::bytes(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

GameFolder::State GameFolder::read(const std::string& rel) const {
    State s;
    std::error_code ec;
    const fs::path p = root_ / rel;
    if (!fs::is_regular_file(p, ec)) return s;
    s.exists = true;
    s.time = fs::last_write_time(p, ec);
    s.size = fs::file_size(p, ec);
    // Unchanged since the last look: the digest is known.
    const auto seen = known_.find(rel);
    // Saves reading and hashing the file at every check. A rewrite that kept both time and size
    // would pass as unchanged here, which is why accept_as_is() empties known_ first.
    if (seen != known_.end() && seen->second.exists && seen->second.time == s.time &&
        seen->second.size == s.size) {
        s.digest = seen->second.digest;
        return s;
    }
    s.digest = std::hash<std::string>{}(bytes(rel));
    return s;
}

std::string GameFolder::reinstall(const std::string& rel) {
    std::error_code ec;
    // Windows can refuse to delete a read-only file, and change() may have made this one so.
    fs::permissions(root_ / rel, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove(root_ / rel, ec);
    std::string error;
    demo::lay_out_game_folder(root_.string(), error);
    accept_as_is();
    return "reinstall " + rel;
}

void GameFolder::accept_as_is() {
    known_.clear();
    for (const auto& w : watched_) known_[w.path] = read(w.path);
    remember();
}

// Compares with the newest entry alone, so A, A, B, A is kept as A, B, A. The ninth state pushes
// out the oldest.
void GameFolder::remember() {
    constexpr std::size_t kKept = 8;
    for (const auto& [path, state] : known_) {
        auto& states = recent_[path];
        if (!states.empty() && states.back().same_bytes(state)) continue;
        states.push_back(state);
        if (states.size() > kKept) states.erase(states.begin());
    }
}

std::string GameFolder::change(Rng& rng) {
    const auto& what = draw(kChanges, rng);
    const std::string target = kTargets[below(rng, std::size(kTargets))];
    const fs::path p = root_ / target;
    std::error_code ec;
    // Tells what was tried, not what succeeded: errors end in ec and are dropped, so deleting a
    // missing file still reads as a delete.
    std::string done = std::string(what.name) + " " + target;
    switch (what.kind) {
        case Change::remove:
            fs::remove(p, ec);
            break;
        case Change::read_only:
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::remove, ec);
            break;
        case Change::writable:
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
            break;
        case Change::truncate:
            if (fs::is_regular_file(p, ec)) {
                const auto size = fs::file_size(p, ec);
                // The new length runs from 0 to the full size: 100 bytes give 0 to 100. The + 1
                // also keeps the bound above zero for an empty file.
                fs::resize_file(p, below(rng, size + 1), ec);
            }
            break;
        case Change::garbage: {
            // The stream must close at the end of this block, so that its bytes are on file when
            // accept_as_is() reads them.
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out << random_bytes(rng, below(rng, 4096));
            break;
        }
        case Change::remove_cache_folder:
            done = what.name;
            fs::remove_all(root_ / "grndata/cache", ec);
            break;
        case Change::settings: {
            done = what.name;
            std::ofstream out(root_ / "gravelrunner.ini", std::ios::binary | std::ios::trunc);
            out << player_settings(rng);
            break;
        }
        case Change::reinstall: {
            done = what.name;
            std::string error;
            demo::lay_out_game_folder(root_.string(), error);
            break;
        }
    }
    // Whatever the driver left there is the reference from now on.
    accept_as_is();
    return done;
}

void GameFolder::check_one(const Watched& w, const State& before, const State& now,
                           const std::map<std::string, State>& prior, std::vector<std::string>& faults) {
    auto fault = [&](const std::string& text) { faults.push_back(w.path + ": " + text); };
    // known_ already holds the new snapshot, so this is the original as it is now; prior has it as
    // it was at the last look.
    const State& original = w.kind == Kind::backup ? known_.at(w.original) : now;
    switch (w.kind) {
        case Kind::settings: {
            if (!now.exists) return fault("deleted by the plug-in");
            std::string why;
            if (!complete_ini(bytes(w.path), why)) fault("written incomplete: " + why);
            return;
        }
        case Kind::cache:
            if (!now.exists) return fault("deleted by the plug-in");
            if (!decodesAsTable_(windows_path(w.path)))
                fault("written, but does not read back as a catalogue");
            return;
        case Kind::archive:
            if (!now.exists) return fault("deleted by the plug-in");
            // A restore may delete the backup in the same step, so the archive is compared with
            // the backup as it was before. If the driver had filled that backup with garbage,
            // putting the garbage back is no fault.
            if (!now.same_bytes(prior.at(w.path + ".grnbak")) && !complete_zip(bytes(w.path)))
                fault("replaced by something that is neither a whole archive nor its backup");
            return;
        case Kind::host_list:
            if (!now.exists) return fault("deleted by the plug-in");
            // The restore puts back what the host had before the first
            // install, which may have been an empty list.
            if (now.size == 0 && before.size != 0 && !now.same_bytes(prior.at(w.path + ".grnbak")))
                fault("emptied by the plug-in");
            return;
        case Kind::backup:
            if (!before.exists && now.exists) {
                // Taken once, from the host's file as it was lately or as it
                // is now.
                const auto& lately = recent_[w.original];
                // recent_ does not hold this step's state yet, hence the separate comparison with
                // the original as it is now.
                const bool copy = now.same_bytes(prior.at(w.original)) || now.same_bytes(original) ||
                                  std::any_of(lately.begin(), lately.end(),
                                              [&](const State& s) { return now.same_bytes(s); });
                if (!copy) fault("a backup that is no copy of " + w.original);
            } else if (before.exists && !now.exists) {
                // Deleted only once it was copied back.
                if (!original.same_bytes(before))
                    fault("backup deleted but " + w.original + " does not hold it: backup lost");
            } else if (before.exists && now.exists) {
                // Reached only when the two states differ, so an existing backup was altered in
                // place.
                fault("a backup overwritten");
            }
            return;
        case Kind::other:
            return;
    }
}

std::vector<std::string> GameFolder::check(bool writing) {
    std::vector<std::string> faults;
    std::map<std::string, State> now;
    // All files are read before known_ is replaced, because read() takes the digests of unchanged
    // files from the old snapshot.
    for (const auto& w : watched_) now[w.path] = read(w.path);
    const std::map<std::string, State> prior = std::exchange(known_, std::move(now));
    for (const auto& w : watched_) {
        const State& before = prior.at(w.path);
        const State& now = known_.at(w.path);
        if (!(before == now)) check_one(w, before, now, prior, faults);
    }
    remember();
    // A temporary name never outlives the write it belongs to.
    std::error_code ec;
    // While a write is under way its temporary file may rightly exist, so the search is skipped;
    // the file rules above have been applied all the same.
    if (writing) return faults;
    for (const char* dir : {"", "grndata", "grndata/cache", "grndata/results", "cars"}) {
        // A missing folder sets ec, which ends this loop and moves on to the next folder; the
        // error_code forms keep it from throwing.
        for (fs::directory_iterator it(root_ / dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".grntmp") == 0)
                faults.push_back(std::string(dir) + "/" + name + ": temporary file left behind");
        }
    }
    return faults;
}

}  // namespace chaos
