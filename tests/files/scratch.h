#pragma once
// What the file, hashing and encoding tests share: a scratch game folder that
// is the current folder for one test, and archives built with minizip itself
// (so a fixture never depends on the code it checks).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testfiles {

// Makes a fresh empty folder beside the test program the current folder, and
// removes it afterwards (read-only files included).
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

// Files with Windows paths relative to the current folder; folders are created.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names in a folder (not "." or ".."), recursively, with "\" separators.
std::vector<std::string> tree(const std::string& folder);

struct Entry {
    std::string name;
    std::string content;
};
// A zip archive with exactly these entries (names as given, deflated).
void make_zip(const std::string& path, const std::vector<Entry>& entries);
// Every entry of a zip archive and its content; empty when it cannot be read.
std::map<std::string, std::string> read_zip(const std::string& path);
// A gzip file holding `content`.
void make_gzip(const std::string& path, const std::string& content);

}  // namespace testfiles
