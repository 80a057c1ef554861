// The test builds' fault switch: each kind of file call counts and can be
// failed, the failure is the system's (nothing changes on disk), and a switch
// set to stop ends the process at that call with nothing after it run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "files/files.h"
#include "files/unzip.h"
#include "files/zip_writer.h"
#include "hash/file_hash.h"
#include "hash/md5.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "scratch.h"

namespace faults = platform::fs::faults;
using testfiles::exists;
using testfiles::read_file;
using testfiles::write_file;

// minizip keeps the header it allocated when writing it fails (its own
// leak, in a path only a failed write reaches).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:zipOpenNewFileInZip4_64\n";
}

namespace {

class FileFaults : public testfiles::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        write_file("old.txt", "old");
        write_file("dir\\inside.txt", "x");
    }
    void TearDown() override {
        faults::count_only();
        ScratchFolder::TearDown();
    }
};

struct CallCase {
    const char* call;  // its name as the switch reports it
    unsigned long k;   // its turn in `act`
    std::function<bool()> act;  // true when every call succeeded
    std::function<bool()> unchanged;  // what the failed call left
};

bool read_all(std::FILE* f) {
    char buf[8];
    std::size_t got = 0;
    return f && platform::fs::read_bytes(f, buf, sizeof buf, &got) && got == 3;
}

const CallCase kCalls[] = {
    {"open", 1, [] { return platform::fs::open_file("old.txt", "rb") != nullptr; }, [] { return true; }},
    {"read", 2, [] { return read_all(platform::fs::open_file("old.txt", "rb").get()); }, [] { return true; }},
    {"write", 2,
     [] {
         platform::fs::File f = platform::fs::open_file("new.txt", "wb");
         return f && platform::fs::write_bytes(f.get(), "new", 3);
     },
     [] { return read_file("new.txt").empty(); }},
    {"write", 2,
     [] {
         platform::fs::File f = platform::fs::open_file("new.txt", "wb");
         return f && platform::fs::flush_to_disk(f.get());
     },
     [] { return true; }},
    {"rename", 1, [] { return platform::fs::replace_file("old.txt", "moved.txt"); },
     [] { return read_file("old.txt") == "old" && !exists("moved.txt"); }},
    {"delete", 1, [] { return platform::fs::delete_file("old.txt"); }, [] { return exists("old.txt"); }},
    {"delete", 1, [] { return platform::fs::remove_directory("empty"); }, [] { return exists("empty"); }},
    {"copy", 1, [] { return platform::fs::copy_file("old.txt", "copy.txt", false); },
     [] { return !exists("copy.txt"); }},
    {"make folder", 1, [] { return platform::fs::make_directory("made") == platform::fs::MakeDir::created; },
     [] { return !exists("made"); }},
    {"list", 1,
     [] {
         platform::fs::Search s;
         return s.start("dir\\*.*");
     },
     [] { return true; }},
    {"list", 2,
     [] {
         platform::fs::Search s;
         return s.start("dir\\*.*") && s.next();
     },
     [] { return true; }},
};

// The fixture again, as far as a successful call changed it.
void put_back() {
    std::remove("moved.txt");
    std::remove("copy.txt");
    if (!exists("old.txt")) write_file("old.txt", "old");
    platform::fs::make_directory("empty");
    platform::fs::remove_directory("made");
}

TEST_F(FileFaults, EachCallFailsAtItsTurnAndChangesNothing) {
    ASSERT_EQ(platform::fs::make_directory("empty"), platform::fs::MakeDir::created);
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.call);
        faults::arm(faults::Kind::fail, c.k);
        EXPECT_FALSE(c.act());
        EXPECT_TRUE(faults::fired());
        EXPECT_EQ(faults::fired_call(), c.call);
        EXPECT_TRUE(c.unchanged());
        faults::count_only();
        put_back();
        // Counted only, every call goes through.
        faults::count_only();
        EXPECT_TRUE(c.act());
        EXPECT_FALSE(faults::fired());
        EXPECT_GE(faults::calls(), c.k);
        put_back();
    }
}

TEST_F(FileFaults, OnlyTheKthCallFailsAndTheCountGoesOn) {
    faults::arm(faults::Kind::fail, 3);
    EXPECT_TRUE(platform::fs::copy_file("old.txt", "a.txt", false));
    EXPECT_TRUE(platform::fs::copy_file("old.txt", "b.txt", false));
    EXPECT_FALSE(platform::fs::copy_file("old.txt", "c.txt", false));
    EXPECT_TRUE(platform::fs::copy_file("old.txt", "d.txt", false));
    EXPECT_EQ(faults::calls(), 4u);
    EXPECT_FALSE(exists("c.txt"));
    EXPECT_TRUE(exists("d.txt"));
}

// Folder operations run with each of their file calls failed in turn: each
// either reports failure or did its whole work (a call retried may succeed);
// none takes a failed call for success.
struct Operation {
    const char* name;
    std::function<bool()> run;
    std::function<std::string()> outcome;  // what the operation made, compared whole
    std::function<void()> undo;
};

std::string listing(const std::string& folder) {
    std::string out;
    for (const std::string& name : testfiles::tree(folder))
        out += name + "=" + (exists(folder + "\\" + name) ? read_file(folder + "\\" + name) : "") + ";";
    return out;
}

const Operation kOperations[] = {
    {"zip_dir", [] { return grn::files::zip_dir(".", "dir", "packed.zip"); },
     [] {
         std::string out;
         for (const auto& [name, content] : testfiles::read_zip("packed.zip")) out += name + "=" + content + ";";
         return out;
     },
     [] { std::remove("packed.zip"); }},
    {"copy_dir", [] { return grn::files::copy_dir("dir", "copied"); }, [] { return listing("copied"); },
     [] { std::filesystem::remove_all("copied"); }},
    {"deltree", [] { return grn::files::deltree("doomed"); },
     [] { return std::string(exists("doomed") ? "there" : "gone"); },
     [] {
         write_file("doomed\\a.txt", "a");
         write_file("doomed\\sub\\b.txt", "b");
     }},
    {"unzip", [] { return grn::files::unzip("dir.zip", true) == 0; }, [] { return listing("dir"); },
     [] {
         std::filesystem::remove_all("dir");
         write_file("dir\\inside.txt", "x");
     }},
};

TEST_F(FileFaults, AFolderOperationWithAFailedCallReportsFailureOrDidItsWholeWork) {
    write_file("dir\\sub\\deeper.txt", "y");
    write_file("dir\\sub\\more.txt", "z");
    // Bytes that do not compress, more than minizip buffers: it writes some
    // of them only as the entry is closed.
    std::string noise(200000, '\0');
    unsigned state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
    write_file("dir\\sub\\noise.bin", noise);
    testfiles::make_zip("dir.zip", {{"dir/inside.txt", "x"}, {"dir/sub/deeper.txt", "y"}, {"dir/zz.txt", "w"}});
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        op.undo();
        faults::count_only();
        ASSERT_TRUE(op.run());
        const unsigned long n = faults::calls();
        const std::string whole = op.outcome();
        EXPECT_GT(n, 3u);
        for (unsigned long k = 1; k <= n; ++k) {
            op.undo();
            faults::arm(faults::Kind::fail, k);
            const bool reported = op.run();
            EXPECT_TRUE(faults::fired()) << k;
            const std::string call = faults::fired_call();
            faults::count_only();
            if (reported) {
                EXPECT_EQ(op.outcome(), whole) << "call " << k << " (" << call << ") failed unnoticed";
            }
        }
    }
}

// Digests decide whether a package is installed again: a file read with a
// failed call must never give the file's own digest, for a plain file as for
// a gzip one (whose reading goes through zlib).
TEST_F(FileFaults, HashingGoesThroughTheSwitchAndAFailedCallNeverGivesTheFilesDigest) {
    std::string content;
    for (int i = 0; i < 30000; ++i) content += "line " + std::to_string(i) + "\n";
    write_file("plain.lsp", content);
    testfiles::make_gzip("packed.lsp", content);
    const std::string whole = grn::hash::md5_hex(content);
    for (const char* path : {"plain.lsp", "packed.lsp"}) {
        SCOPED_TRACE(path);
        auto digest = [&] {
            grn::hash::Md5 md5;
            grn::hash::add_file(md5, path);
            return md5.end_hex();
        };
        faults::count_only();
        ASSERT_EQ(digest(), whole);
        const unsigned long n = faults::calls();
        EXPECT_GE(n, 2u) << "the open and the reads";
        for (unsigned long k = 1; k <= n; ++k) {
            faults::arm(faults::Kind::fail, k);
            EXPECT_NE(digest(), whole) << "call " << k << " (" << faults::fired_call() << ") failed unnoticed";
            faults::count_only();
        }
    }
}

using FileFaultsDeathTest = FileFaults;

TEST_F(FileFaultsDeathTest, AStopEndsTheProcessAtThatCallWithNothingAfterIt) {
    // A new process, as on Windows, where no other style exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path here = std::filesystem::current_path();
    EXPECT_EXIT(
        {
            faults::arm(faults::Kind::stop, 2);
            platform::fs::copy_file("old.txt", "first.txt", false);
            platform::fs::copy_file("old.txt", "second.txt", false);
            platform::fs::copy_file("old.txt", "third.txt", false);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(faults::kStoppedExitCode), "");
    // The child made the scratch folder anew at the same path: enter that one.
    std::filesystem::current_path(here);
    EXPECT_TRUE(exists("first.txt"));
    EXPECT_FALSE(exists("second.txt"));
    EXPECT_FALSE(exists("third.txt"));
}

}  // namespace
