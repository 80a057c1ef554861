// The driver's file checks judge the plug-in; a check that flags what the
// plug-in was meant to do ends CI runs for nothing, one that misses a fault
// hides it. Each case lays out the folder, accepts it, does what the plug-in
// would do, and compares the faults reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "folder.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A game folder of this process's own, empty.
fs::path empty_folder(const std::string& name) {
    const fs::path root = fs::temp_directory_path() / (name + "-" + std::to_string(platform::current_process_id()));
    fs::remove_all(root);
    return root;
}

struct Case {
    const char* name;
    const char* list;    // cars/cars.ini as laid out
    const char* backup;  // its backup, or nullptr for none
    bool restore;        // the plug-in puts the backup back (else empties the list)
    std::vector<std::string> faults;
};

TEST(ChaosFolder, TheCarListChecks) {
    const Case cases[] = {
        // The backup holds what the host had before the first install, an
        // empty list included: putting it back is the restore's job.
        {"a restore of an empty backup", "[Car05]\n", "", true, {}},
        {"a restore of a full backup", "", "[Car05]\n", true, {}},
        {"emptied with no backup", "[Car05]\n", nullptr, false,
         {"cars/cars.ini: emptied by the plug-in"}},
        {"emptied beside a full backup", "[Car05]\n", "[Car01]\n", false,
         {"cars/cars.ini: emptied by the plug-in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = empty_folder("grn-chaos-folder");
        const fs::path list = root / "cars/cars.ini", backup = root / "cars/cars.ini.grnbak";
        put(list, c.list);
        if (c.backup) put(backup, c.backup);
        chaos::GameFolder folder(root, [](const std::string&) { return true; });
        if (c.restore) {
            // The restore puts the backup in the list's place (mingw's
            // copy_file refuses to overwrite, whatever its options say).
            fs::remove(list);
            fs::rename(backup, list);
        } else {
            put(list, "");
        }
        EXPECT_EQ(folder.check(), c.faults);
        fs::remove_all(root);
    }
}

// The plug-in copies a backup beside the game's frames: the driver may
// change the original between the copy and its move into place. A backup of
// the original as it was a few looks ago is a copy; one of nothing it held
// is not.
TEST(ChaosFolder, ABackupOfTheOriginalAsItWasLatelyIsACopy) {
    const struct {
        const char* name;
        const char* backup;
        std::vector<std::string> faults;
    } cases[] = {
        {"as it was before the driver's change", "[Car05]\n", {}},
        {"as it is now", "", {}},
        {"something it never held", "[Car01]\n", {"cars/cars.ini.grnbak: a backup that is no copy of cars/cars.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = empty_folder("grn-chaos-backup");
        const fs::path list = root / "cars/cars.ini";
        put(list, "[Car05]\n");
        chaos::GameFolder folder(root, [](const std::string&) { return true; });
        put(list, "");  // the driver cuts the list while the plug-in copies it
        folder.accept_as_is();
        EXPECT_EQ(folder.check(), std::vector<std::string>{});
        put(root / "cars/cars.ini.grnbak", c.backup);
        EXPECT_EQ(folder.check(), c.faults);
        fs::remove_all(root);
    }
}

// The plug-in writes its settings in text mode: on Windows each line ends
// in CR LF. A whole text passes either way; a cut one fails either way.
TEST(ChaosFolder, TheSettingsChecks) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> faults;
    } cases[] = {
        {"whole, LF", "[login]\nname = a\n\n", {}},
        {"whole, CR LF", "[login]\r\nname = a\r\n\r\n", {}},
        {"cut, LF", "[login]\nname = a\n",
         {"gravelrunner.ini: written incomplete: does not end with its last section's blank line"}},
        {"cut, CR LF", "[login]\r\nname = a\r\n",
         {"gravelrunner.ini: written incomplete: does not end with its last section's blank line"}},
        {"cut in a line, CR LF", "[login]\r\nna\r\n\r\n",
         {"gravelrunner.ini: written incomplete: holds the line \"na\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = empty_folder("grn-chaos-settings");
        put(root / "gravelrunner.ini", "");
        chaos::GameFolder folder(root, [](const std::string&) { return true; });
        put(root / "gravelrunner.ini", c.text);
        EXPECT_EQ(folder.check(), c.faults);
        fs::remove_all(root);
    }
}

}  // namespace
