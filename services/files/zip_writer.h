#pragma once
// Writing zip archives: the script's zip_open / zip_addfile / zip_close and
// zip_dir, which packs the folders the game reads as ".rbz" archives.
// Entries are deflated at level 7, without password, comment or extra fields,
// attributes 0, stamped with the source file's modification time (local time).
#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace grn::files {

class ZipWriter {
public:
    // Creates the archive, replacing an existing file; false when it cannot
    // be created (a read-only file is not replaced).
    bool open(const std::string& path);
    // Adds the file `source` as the entry `name`, exactly as given. False when
    // the source cannot be opened or read whole, or the entry not written.
    // `stop`, when given, is looked at between blocks: set, the entry is cut
    // short and false returned.
    bool add_file(const std::string& source, const std::string& name,
                  const std::atomic<bool>* stop = nullptr);
    // Writes the central directory and closes; false when that failed.
    bool close();
    bool is_open() const { return zip_ != nullptr; }

private:
    struct Closer {
        void operator()(void* zip) const;
    };
    std::unique_ptr<void, Closer> zip_;
};

// Packs every file below base\sub into a new archive at `archive_path`, entry
// names sub\...\name with "/" for "\". False when the archive cannot be created,
// base\sub cannot be listed, or a file cannot be added; the archive is then
// closed with what it holds so far. Also false, the same way, when another
// thread sets `stop` (looked at before each file).
bool zip_dir(const std::string& base, const std::string& sub, const std::string& archive_path,
             const std::atomic<bool>* stop = nullptr);

// The archives a script has open, by the numbers it was given (never 0, never
// reused while the table lives). Unknown numbers are refused, not trusted.
class ZipTable {
public:
    // The new archive's number, or 0 when it cannot be created.
    int open(const std::string& path);
    // False for a number that is not an open archive.
    bool add_file(int number, const std::string& source, const std::string& name);
    // Closes the archive; false when the number is unknown or writing failed.
    bool close(int number);

private:
    std::map<int, ZipWriter> open_;
    int last_number_ = 0;
};

}  // namespace grn::files
