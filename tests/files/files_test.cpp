// The file and archive functions against the game's Windows rules. The same
// program runs natively (the Linux emulation) and under Wine (the Win32 calls):
// every expectation here holds on both.
#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <atomic>
#include <set>

#include "files/files.h"
#include "files/paths.h"
#include "files/package.h"
#include "files/unzip.h"
#include "files/zip_writer.h"
#include "platform/fs.h"
#include "platform/testing.h"
#include "scratch.h"

using namespace grn::files;
using testfiles::exists;
using testfiles::make_zip;
using testfiles::read_file;
using testfiles::read_zip;
using testfiles::tree;
using testfiles::write_file;
using Strings = std::vector<std::string>;

namespace {

// A failed attribute query gives false too, so a true result also proves the file is there, while
// a false one leaves open whether it is missing or just writable.
bool read_only(const std::string& path) {
    platform::fs::Attributes a;
    return platform::fs::attributes(path, &a) && a.read_only;
}

// Collecting into a set makes the order in which the file system lists its entries irrelevant.
// Folders get a trailing backslash, so "sub\" in an expected set checks the type as well as the
// name.
std::set<std::string> search_all(const std::string& pattern) {
    std::set<std::string> names;
    platform::fs::Search search;
    if (!search.start(pattern)) return names;
    // start() already stands on the first match, so its name is taken before the first next(); a
    // plain while loop over next() would lose it.
    do names.insert(search.name() + (search.is_directory() ? "\\" : ""));
    while (search.next());
    // Running to the end must close the search by itself, since nothing here closes it.
    EXPECT_FALSE(search.is_open());
    return names;
}

}  // namespace

TEST(Paths, PiecesSplitAtTheLastBackslash) {
    struct Case {
        const char* path;
        const char* folder;
        const char* folder_sep;
        const char* name;
    };
    // Only the backslash separates, so "a/b" has no folder part. Without a separator the name part
    // is empty too, not the whole path: "c.txt" gives "". For "\x" the bare folder is "" and only
    // the form with the separator still shows the root.
    for (const Case& c : {Case{"a\\b\\c.txt", "a\\b", "a\\b\\", "c.txt"}, Case{"a\\b\\", "a\\b", "a\\b\\", ""},
                          Case{"c.txt", "", "", ""}, Case{"a/b", "", "", ""}, Case{"\\x", "", "\\", "x"}}) {
        EXPECT_EQ(folder_part(c.path), c.folder) << c.path;
        EXPECT_EQ(folder_part_with_separator(c.path), c.folder_sep) << c.path;
        EXPECT_EQ(name_part(c.path), c.name) << c.path;
    }
    EXPECT_EQ(with_separator("a"), "a\\");
    EXPECT_EQ(with_separator("a\\"), "a\\");
    // Empty must stay empty: a backslash added here would turn a path relative to the current
    // folder into one at the drive's root.
    EXPECT_EQ(with_separator(""), "");
}

TEST(Paths, EntryNamesThatLeaveTheFolderAreRefused) {
    // Dots are harmless as part of a longer name: "..a" and "a..b" are ordinary names, and ".\x"
    // stays where it is.
    for (const char* ok : {"a.txt", "base\\car\\x.ini", "dir\\", "a..b\\c", "..a", ".\\x", "a\\.hidden"})
        EXPECT_TRUE(is_contained_entry_name(ok)) << ok;
    // The rule looks at each piece and does not work out where the path ends up: "a\..\" would
    // land back in the folder itself and is refused all the same. Windows drops trailing dots and
    // spaces from names, so "..." and ".. " count as climbing pieces too. A colon anywhere means a
    // drive or a stream.
    for (const char* bad : {"", "..", "..\\x", "a\\..\\..\\x", "\\abs", "\\\\server\\share\\x", "C:\\x", "C:x",
                            "a\\b:stream", "a\\...\\x", "a\\.. \\x", "a\\..\\"})
        EXPECT_FALSE(is_contained_entry_name(bad)) << bad;
}

// The tests below use relative paths and compare tree(".") with complete lists, so each relies on
// the base class to start it in an empty current folder. The Paths tests touch no files and do
// without it.
class Files : public testfiles::ScratchFolder {};

TEST_F(Files, MkpathCreatesTheFolderPart) {
    struct Case {
        const char* path;
        int result;
        Strings tree;
    };
    // What follows the last backslash is taken as a file name or pattern and not created: "a\b\c"
    // makes a and a\b, and the closing backslash of "a\b\c\" makes c as well. "abc" has no folder
    // part, which is success with nothing to do.
    const Case cases[] = {
        {"a\\b\\c", 1, {"a", "a\\b"}},
        {"a\\b\\c\\", 1, {"a", "a\\b", "a\\b\\c"}},
        {"abc", 1, {}},
        {"Physics\\*.*", 1, {"Physics"}},
        {"f\\x\\y", 0, {"f"}},  // f is a file
    };
    for (const Case& c : cases) {
        // Folders left by the case before would show up in the tree compared below.
        std::filesystem::remove_all("a");
        std::filesystem::remove_all("Physics");
        write_file("f", "file in the way");
        EXPECT_EQ(mkpath(c.path), c.result) << c.path;
        Strings expected = c.tree;
        // The file f is there in every round, so it belongs in each expected list; only the last
        // case names it already.
        if (std::find(expected.begin(), expected.end(), "f") == expected.end()) expected.push_back("f");
        // The comparison is by position, and appending f put it out of order, for example after
        // "a\b" but before "Physics" in no fixed way.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree("."), expected) << c.path;
    }
}

TEST_F(Files, MkpathFindsExistingFoldersIgnoringCase) {
    // The folder is made in lower case first. The second call must reuse it under that spelling,
    // where a case-sensitive file system would gain a second "PHYSICS", while the new folder Cars
    // keeps the case it is given.
    ASSERT_EQ(mkpath("physics\\"), 1);
    EXPECT_EQ(mkpath("PHYSICS\\Cars\\x.lsp"), 1);
    EXPECT_EQ(tree("."), (Strings{"physics", "physics\\Cars"}));
}

TEST_F(Files, UnzipWritesEntriesBelowTheArchivesFolder) {
    // A name ending in a slash is a folder entry. "base/empty/" shows that such a folder is made
    // even though no file needs it.
    make_zip("grndata\\base.zip", {{"base/", ""}, {"base/car/x.ini", "x"}, {"base/empty/", ""}, {"top.txt", "t"}});
    EXPECT_EQ(unzip("grndata\\base.zip", true), 0);
    // The lists are in byte order, where '.' comes before '\': "base.zip" therefore stands ahead
    // of "base\car".
    EXPECT_EQ(tree("grndata"),
              (Strings{"base", "base.zip", "base\\car", "base\\car\\x.ini", "base\\empty", "top.txt"}));
    EXPECT_EQ(read_file("grndata\\base\\car\\x.ini"), "x");
}

TEST_F(Files, UnzipOverwritesOnlyWhenAsked) {
    make_zip("d\\p.zip", {{"keep.txt", "new"}, {"fresh.txt", "fresh"}});
    // Both files are reset in each round, so the second does not profit from what the first
    // unpacked. Keeping an existing file is no error: the result is 0 either way.
    for (bool overwrite : {false, true}) {
        write_file("d\\keep.txt", "old");
        std::filesystem::remove("d/fresh.txt");
        EXPECT_EQ(unzip("d\\p.zip", overwrite), 0);
        EXPECT_EQ(read_file("d\\keep.txt"), overwrite ? "new" : "old");
        EXPECT_EQ(read_file("d\\fresh.txt"), "fresh");
    }
}

TEST_F(Files, UnzipOfAnArchiveWithoutFolderPartUnpacksTopLevelFiles) {
    // The archive's path has no folder part, so the entries go to the current folder. No entry
    // announces "sub/", so unzip has to make that folder for the file in it.
    make_zip("p.zip", {{"x.txt", "x"}, {"sub/y.txt", "y"}});
    EXPECT_EQ(unzip("p.zip", true), 0);
    EXPECT_EQ(read_file("x.txt"), "x");
    EXPECT_EQ(read_file("sub\\y.txt"), "y");
}

TEST_F(Files, UnzipSkipsEntriesThatWouldLeaveItsFolder) {
    // The archive lies two folders down so that a climbing entry would show: "../up.txt" and
    // "a/../../up3.txt" would both land in "in", which the tree below lists in full. Both kinds of
    // slash are tried.
    make_zip("in\\deep\\p.zip", {{"../up.txt", "bad"},
                                 {"..\\up2.txt", "bad"},
                                 {"a/../../up3.txt", "bad"},
                                 {"/abs.txt", "bad"},
                                 {"C:/drive.txt", "bad"},
                                 {"C:drive2.txt", "bad"},
                                 {"ok.txt", "good"}});
    // Skipped entries do not count as failures here, and the rest is still unpacked. unzip_package
    // differs: one such entry makes it refuse the whole archive.
    EXPECT_EQ(unzip("in\\deep\\p.zip", true), 0);
    EXPECT_EQ(tree("."), (Strings{"in", "in\\deep", "in\\deep\\ok.txt", "in\\deep\\p.zip"}));
}

TEST_F(Files, UnzipOfSomethingElseReturnsANegativeCodeAndWritesNothing) {
    write_file("d\\not.zip", std::string(3000, 'z'));
    write_file("d\\empty.zip", "");
    // Four ways of not being an archive: wrong content, no content, no file, and a folder. The
    // tree is compared after each, so a call that creates something is caught at once.
    for (const char* path : {"d\\not.zip", "d\\empty.zip", "d\\missing.zip", "d"}) {
        EXPECT_LT(unzip(path, true), 0) << path;
        EXPECT_EQ(tree("."), (Strings{"d", "d\\empty.zip", "d\\not.zip"})) << path;
    }
}

TEST_F(Files, UnzipOfDamagedContentLeavesNoPartialFile) {
    const std::string payload(20000, 'q');
    make_zip("d\\p.zip", {{"first.txt", "1"}, {"damaged.txt", payload}, {"last.txt", "3"}});
    // Flip one byte inside the second entry's compressed data: its CRC no longer matches.
    std::string bytes = read_file("d\\p.zip");
    // The first place the name occurs is the entry's local header, as the central directory comes
    // after all the data. Skipping the name and four more bytes lands inside the compressed data.
    const std::size_t at = bytes.find("damaged.txt") + std::string("damaged.txt").size() + 4;
    // XOR with a value other than zero changes the byte whatever it was, so the damage is certain.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_file("d\\p.zip", bytes);
    write_file("d\\damaged.txt", "previous");

    // The damage is reported in the result, but does not end the work: last.txt comes after the
    // damaged entry and is still unpacked.
    EXPECT_LT(unzip("d\\p.zip", true), 0);
    // The old content survives even with overwrite on, so the target may not be touched until the
    // new data has proved good.
    EXPECT_EQ(read_file("d\\damaged.txt"), "previous");
    EXPECT_EQ(tree("d"), (Strings{"damaged.txt", "first.txt", "last.txt", "p.zip"}));
}

// An archive whose directory says an entry is longer than its data: the
// deflate stream ends early and minizip checks no CRC for an entry not read
// to its declared end. Raises the declared size in the entry's local header
// and in the central directory alike, so the archive stays coherent.
std::string with_declared_size_raised(std::string bytes, const std::string& entry, std::uint32_t by) {
    // Zip numbers are little-endian: the value is put together from the highest byte down and
    // written back from the lowest up. The cast to unsigned char keeps bytes from 0x80 on from
    // being sign-extended into the bits above.
    auto raise_at = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        v += by;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // Each pair is a record's signature and the offset of its uncompressed size: 22 in a local
    // header, 24 in a central directory record.
    for (const auto& [signature, size_at] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 22},
                                             std::pair<std::string, std::size_t>{"PK\x01\x02", 24}}) {
        // The third signature byte tells the two records apart; the entry name starts at offset 30
        // in a local header and at 46 in a directory record.
        const std::size_t name_at = signature[2] == '\x03' ? 30 : 46;
        // Only the first entry.size() characters of the name are compared, so the name given must
        // not be the beginning of another entry's name, or that one is raised too.
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
            if (bytes.compare(at + name_at, entry.size(), entry) == 0) raise_at(at + size_at);
    }
    return bytes;
}

TEST_F(Files, AnEntryShorterThanItsDeclaredSizeIsDamagedAndLeavesTheOldFile) {
    // The names start with "p/" so that the same archive suits both unzip and unzip_package with
    // "p" as its folder. The 300 bytes of short.txt will be declared as 1300.
    make_zip("d\\p.zip", {{"p/first.txt", "1"}, {"p/short.txt", std::string(300, 's')}});
    const std::string bytes = with_declared_size_raised(read_file("d\\p.zip"), "p/short.txt", 1000);
    // Makes sure the helper found the entry; an unchanged archive would unpack without trouble and
    // test nothing.
    ASSERT_NE(bytes, read_file("d\\p.zip"));
    write_file("d\\p.zip", bytes);
    write_file("d\\p\\short.txt", "previous");
    // The short entry has to be reported with the same code as a wrong checksum, although minizip
    // itself raises no error for it.
    EXPECT_EQ(unzip("d\\p.zip", true), UNZ_CRCERROR);
    EXPECT_EQ(read_file("d\\p\\short.txt"), "previous");
    PackageRules rules;
    rules.entry_folder = "p";
    std::string refusal;
    EXPECT_EQ(unzip_package("d\\p.zip", true, rules, &refusal), UNZ_CRCERROR) << refusal;
    EXPECT_EQ(read_file("d\\p\\short.txt"), "previous");
    // ".grnpart" marks a file still being unpacked. None may be left by either call, neither for
    // the failed entry nor for the good one.
    for (const std::string& name : tree("d")) EXPECT_EQ(name.find(".grnpart"), std::string::npos) << name;
}

TEST_F(Files, UnzipOfATruncatedArchiveFailsWithoutPartialFiles) {
    std::string big;
    // Changing digits instead of one repeated character keep the compressed data long, so that the
    // cuts below fall inside it.
    for (int i = 0; i < 5000; ++i) big += std::to_string(i * 7919 % 10007);
    make_zip("d\\p.zip", {{"a.txt", big}, {"b.txt", big}});
    const std::string bytes = read_file("d\\p.zip");
    // The last cut takes 30 bytes: the 22 of the end record and 8 of the central directory before
    // it. Every cut therefore loses the end record.
    for (std::size_t keep : {bytes.size() / 4, bytes.size() / 2, bytes.size() - 30}) {
        write_file("d\\cut.zip", bytes.substr(0, keep));
        EXPECT_LT(unzip("d\\cut.zip", true), 0) << keep;
        for (const std::string& name : tree("d")) {
            EXPECT_EQ(name.find(".grnpart"), std::string::npos) << name;
            // A cut archive may still yield an entry that is complete; what it must not leave is a
            // file with part of the content.
            if (name == "a.txt" || name == "b.txt") {
                EXPECT_EQ(read_file("d\\" + name), big) << keep;
            }
        }
    }
}

TEST_F(Files, UnzipNeverReplacesAReadOnlyFile) {
    make_zip("d\\p.zip", {{"ro.txt", "new"}, {"other.txt", "o"}});
    write_file("d\\ro.txt", "old");
    ASSERT_TRUE(platform::fs::set_read_only("d\\ro.txt", true));
    // Overwrite is on and still does not beat the read-only mark. The call reports the failure,
    // yet other.txt, which comes later, is unpacked.
    EXPECT_LT(unzip("d\\p.zip", true), 0);
    EXPECT_EQ(read_file("d\\ro.txt"), "old");
    EXPECT_EQ(read_file("d\\other.txt"), "o");
}

// A package unpacks only when every entry keeps the rules; one that breaks
// them writes nothing, whatever its other entries.
TEST_F(Files, PackageEntriesOutsideTheirFolderRefuseTheWholePackage) {
    struct Case {
        const char* archive;
        const char* folder;
        const char* entry;
    };
    // Entries must lie truly below the folder: "based/x.lsp" only shares its first letters, "base"
    // is the folder's own name, and "base/../redirect" leaves it again. Windows treats "base." as
    // "base", and device names such as con or NUL stay devices with an extension or a space added,
    // so these spellings are refused too.
    const Case cases[] = {
        {"grndata\\base.zip", "base", "redirect"},
        {"grndata\\base.zip", "base", "tyres/x.lsp"},
        {"grndata\\base.zip", "base", "based/x.lsp"},
        {"grndata\\base.zip", "base", "base."},
        {"grndata\\base.zip", "base", "base./x.lsp"},
        {"grndata\\base.zip", "base", "base"},
        {"grndata\\base.zip", "base", "../base/x.lsp"},
        {"grndata\\base.zip", "base", "base/../redirect"},
        {"grndata\\base.zip", "base", "base/con"},
        {"grndata\\base.zip", "base", "base/sub/NUL.txt"},
        {"grndata\\base.zip", "base", "base/com1 .lsp"},
        // Port 0 and the superscript digits of the game's code page are ports too.
        {"grndata\\base.zip", "base", "base/COM0"},
        {"grndata\\base.zip", "base", "base/lpt0.txt"},
        {"grndata\\base.zip", "base", "base/COM\xb9"},
        {"grndata\\base.zip", "base", "base/com\xb2.lsp"},
        {"grndata\\base.zip", "base", "base/sub/LPT\xb3 .x"},
        {"grndata\\cars\\m_lancer.zip", "m_lancer", "s_i2003/common.lsp"},
        {"cars\\IMPREZA.zip", "IMPREZA", "cars.ini"},
        {"cars\\IMPREZA.zip", "IMPREZA", "C:/IMPREZA/x"},
        // The plug-ins' own files, even below a folder a package could be for.
        {"grndata\\cache.zip", "cache", "cache/cars.json"},
        {"plugins.zip", "plugins", "plugins/Gravelrunner.dll"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all("grndata");
        std::filesystem::remove_all("cars");
        std::filesystem::remove_all("plugins");
        // The second entry keeps all the rules. It must not be written either, which shows that
        // the whole archive is judged before unpacking starts.
        make_zip(c.archive, {{c.entry, "hostile"}, {std::string(c.folder) + "/good.lsp", "good"}});
        PackageRules rules;
        rules.entry_folder = c.folder;
        std::string refusal;
        EXPECT_EQ(unzip_package(c.archive, true, rules, &refusal), kPackageRefused) << c.entry;
        // The refusal text names the entry as the archive spells it, so the reader can find it.
        EXPECT_NE(refusal.find(c.entry), std::string::npos) << refusal;
        const std::string folder = folder_part(c.archive);
        // name_part gives "" for a path without a backslash, so for "plugins.zip" the path itself
        // is the name, and the tree to look at is the current folder.
        const std::string name = folder.empty() ? c.archive : name_part(c.archive);
        EXPECT_EQ(tree(folder.empty() ? "." : folder), Strings{name}) << c.entry << ": nothing written";
    }
}

TEST_F(Files, PackageBelowItsFolderUnpacksAsUnzipDoes) {
    // "M_Lancer" differs from the rule's folder in case alone. It counts as the same folder, and
    // its file ends up beside those of the entries spelled in lower case.
    make_zip("grndata\\cars\\m_lancer.zip",
             {{"m_lancer/", ""}, {"M_Lancer/common.lsp", "c"}, {"m_lancer/setups/d_gravel.lsp", "g"}});
    PackageRules rules;
    rules.entry_folder = "m_lancer";
    std::string refusal;
    EXPECT_EQ(unzip_package("grndata\\cars\\m_lancer.zip", true, rules, &refusal), 0);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(read_file("grndata\\cars\\m_lancer\\common.lsp"), "c");
    EXPECT_EQ(read_file("grndata\\cars\\m_lancer\\setups\\d_gravel.lsp"), "g");
    // An empty folder rule means that no entry can pass, not that all may.
    rules.entry_folder = "";
    EXPECT_EQ(unzip_package("grndata\\cars\\m_lancer.zip", true, rules, &refusal), kPackageRefused)
        << "no folder: nothing is below it";
}

// A package replaces its folder whole or not at all: a damaged entry late in
// the archive leaves every file of the folder as it was (a mix of old and new
// files would match no digest, and the folder, being there, would never be
// unpacked from the last good archive again). Files the package does not
// hold stay, as unzip leaves them.
TEST_F(Files, APackageThatFailsLeavesItsFolderAsItWas) {
    const std::string payload(20000, 'q');
    write_file("d\\p\\a.txt", "old a");
    write_file("d\\p\\sub\\b.txt", "old b");
    write_file("d\\p\\mine.txt", "the player's");
    const Strings before = tree("d\\p");
    // The damaged entry comes last, after two good ones that would replace existing files, so a
    // version writing entry by entry would be caught with new a.txt and b.txt in place.
    make_zip("d\\p.zip", {{"p/a.txt", "new a"}, {"p/sub/b.txt", "new b"}, {"p/damaged.txt", payload}});
    std::string bytes = read_file("d\\p.zip");
    const std::size_t at = bytes.find("damaged.txt") + std::string("damaged.txt").size() + 4;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_file("d\\p.zip", bytes);
    PackageRules rules;
    rules.entry_folder = "p";
    std::string refusal;
    EXPECT_LT(unzip_package("d\\p.zip", true, rules, &refusal), 0);
    EXPECT_EQ(tree("d\\p"), before);
    EXPECT_EQ(read_file("d\\p\\a.txt"), "old a");
    EXPECT_EQ(read_file("d\\p\\sub\\b.txt"), "old b");
    // Looking at all of "d" also shows that no temporary folder is left beside the package's own.
    EXPECT_EQ(tree("d"), (Strings{"p", "p.zip", "p\\a.txt", "p\\mine.txt", "p\\sub", "p\\sub\\b.txt"}));

    // This good archive takes the place of the damaged one. Its entries spell the folder as both
    // "P" and "p", which must come out as one folder.
    make_zip("d\\p.zip", {{"P/a.txt", "new a"}, {"p/sub/b.txt", "new b"}, {"p/c.txt", "c"}});
    EXPECT_EQ(unzip_package("d\\p.zip", true, rules, &refusal), 0) << refusal;
    EXPECT_EQ(read_file("d\\p\\a.txt"), "new a");
    EXPECT_EQ(read_file("d\\p\\sub\\b.txt"), "new b");
    EXPECT_EQ(read_file("d\\p\\c.txt"), "c");
    EXPECT_EQ(read_file("d\\p\\mine.txt"), "the player's");
    EXPECT_EQ(tree("d"),
              (Strings{"p", "p.zip", "p\\a.txt", "p\\c.txt", "p\\mine.txt", "p\\sub", "p\\sub\\b.txt"}));
    // Without overwrite the folder's own files win.
    write_file("d\\p\\c.txt", "kept");
    EXPECT_EQ(unzip_package("d\\p.zip", false, rules, &refusal), 0) << refusal;
    EXPECT_EQ(read_file("d\\p\\c.txt"), "kept");
}

// A package prepared for its caller's own change of the folder: the folder
// keeps every file, and "<folder>.grnnew" holds its files with the entries
// over them; one that fails leaves neither changed.
TEST_F(Files, APreparedPackageLeavesItsFolderAndMakesItsNewFormBeside) {
    // a.txt is also in the package and mine.txt is not: one shows an entry laid over the folder's
    // file, the other a file carried along.
    write_file("d\\p\\a.txt", "old a");
    write_file("d\\p\\mine.txt", "the player's");
    const Strings before = tree("d\\p");
    PackageRules rules;
    rules.entry_folder = "p";
    // With this set, success means that the new form is ready beside the folder; putting it in
    // place is left to the caller.
    rules.prepare_only = true;
    std::string refusal;
    make_zip("d\\p.zip", {{"p/a.txt", "new a"}, {"p/sub/b.txt", "new b"}});
    EXPECT_EQ(unzip_package("d\\p.zip", true, rules, &refusal), 0) << refusal;
    EXPECT_EQ(tree("d\\p"), before);
    EXPECT_EQ(read_file("d\\p\\a.txt"), "old a");
    // The new form is complete, not a list of changes: mine.txt is copied into it, so a caller can
    // exchange the whole folder without losing a file.
    EXPECT_EQ(tree("d\\p.grnnew"), (Strings{"a.txt", "mine.txt", "sub", "sub\\b.txt"}));
    EXPECT_EQ(read_file("d\\p.grnnew\\a.txt"), "new a");
    EXPECT_EQ(read_file("d\\p.grnnew\\mine.txt"), "the player's");

    // Prepared again from a damaged archive: the stale form goes, no new one
    // is left, the folder stays.
    std::string bytes = read_file("d\\p.zip");
    // The entry holds only five characters, so its compressed data is short and the offset into it
    // smaller than for the long payloads above.
    const std::size_t at = bytes.find("b.txt") + std::string("b.txt").size() + 2;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_file("d\\p.zip", bytes);
    EXPECT_LT(unzip_package("d\\p.zip", true, rules, &refusal), 0);
    EXPECT_EQ(tree("d\\p"), before);
    // The form made by the first call was still there when this one began. A caller must not find
    // it after a failure and take it for the new package.
    EXPECT_FALSE(exists("d\\p.grnnew"));
}

TEST_F(Files, PackageBoundsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<testfiles::Entry> entries;
        std::uint64_t entry_max, package_max, count_max;
        int result;
    };
    const std::string k10(10000, 'k');
    // Each bound may be reached but not passed: 10000 bytes fit an entry bound of 10000, 10001 do
    // not. Two entries of 10000 fill a package bound of 20000 exactly, and one more byte makes
    // 20001. The three empty entries break only the count of 2. The sizes are those after
    // unpacking, as the repeated letter compresses to far less.
    const Case cases[] = {
        {{{"p/a", k10}}, 10000, 10000, 10, 0},
        {{{"p/a", k10 + "k"}}, 10000, 100000, 10, kPackageRefused},
        {{{"p/a", k10}, {"p/b", k10}, {"p/c", "x"}}, 10000, 20000, 10, kPackageRefused},
        {{{"p/a", k10}, {"p/b", k10}}, 10000, 20000, 10, 0},
        {{{"p/a", ""}, {"p/b", ""}, {"p/c", ""}}, 10, 10, 2, kPackageRefused},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all("d");
        make_zip("d\\p.zip", c.entries);
        PackageRules rules;
        rules.entry_folder = "p";
        rules.max_entry_bytes = c.entry_max;
        rules.max_package_bytes = c.package_max;
        rules.max_entries = c.count_max;
        std::string refusal;
        EXPECT_EQ(unzip_package("d\\p.zip", true, rules, &refusal), c.result) << refusal;
        // The folder exists exactly when the call succeeded, so a refusal has not even created it.
        EXPECT_EQ(std::filesystem::exists("d/p"), c.result == 0) << refusal;
    }
}

// The bounds judge the sizes the archive's directory gives: an entry that
// says it is one byte past them is refused unread, whatever it holds.
TEST_F(Files, PackageBoundsOfTheScriptAreThoseDocumented) {
    const PackageRules rules;
    // 32u << 20 is 33554432, the number the refusal text quotes below; 200u << 20 is 209715200.
    EXPECT_EQ(rules.max_entry_bytes, 32u << 20);
    EXPECT_EQ(rules.max_package_bytes, 200u << 20);
    EXPECT_EQ(rules.max_entries, 4096u);
    struct Case {
        std::uint32_t sizes[2];
        const char* why;
    };
    // The sizes are what p/a and p/b will claim. The first case is one byte over the entry bound.
    // The second reaches it twice, together 67108864 and well within the package bound. The third
    // puts the excess in the later entry, with a value that would be -1 if read as signed.
    for (const Case& c : {Case{{(32u << 20) + 1, 1}, "larger than 33554432 bytes"},
                          Case{{32u << 20, 32u << 20}, ""},
                          Case{{32u << 20, 0xffffffffu}, "larger than 33554432 bytes"}}) {
        std::filesystem::remove_all("d");
        make_zip("d\\p.zip", {{"p/a", "a"}, {"p/b", "b"}});
        // Each central directory record's uncompressed size (offset 24) made to say it.
        std::string bytes = read_file("d\\p.zip");
        std::size_t at = 0;
        // Only the central directory is changed; the local headers keep the true sizes. The search
        // finds p/a's record first, and the step past its start at the end of the round lets the
        // next search reach p/b's.
        for (std::uint32_t size : c.sizes) {
            at = bytes.find("PK\x01\x02", at);
            ASSERT_NE(at, std::string::npos);
            for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>(size >> (8 * i));
            ++at;
        }
        write_file("d\\p.zip", bytes);
        PackageRules p;
        p.entry_folder = "p";
        std::string refusal;
        const int result = unzip_package("d\\p.zip", true, p, &refusal);
        // An empty text marks the case that the bounds must let through.
        if (*c.why) {
            EXPECT_EQ(result, kPackageRefused) << c.why;
            EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
            EXPECT_FALSE(std::filesystem::exists("d/p")) << c.why;
        } else {
            // Within the bounds: judged good, then read as what it is (damaged).
            EXPECT_NE(result, kPackageRefused) << refusal;
        }
    }
    // All together past the package bound, each entry within its own.
    PackageRules small;
    small.entry_folder = "p";
    // Each entry holds 2 bytes, so the first brings the total to 2 and the second to 4, past the 3
    // allowed. The refusal names p/b, the entry at which the sum goes over.
    small.max_package_bytes = 3;
    make_zip("d\\q.zip", {{"p/a", "ab"}, {"p/b", "cd"}});
    std::string refusal;
    EXPECT_EQ(unzip_package("d\\q.zip", true, small, &refusal), kPackageRefused);
    EXPECT_NE(refusal.find("p/b"), std::string::npos) << refusal;
}

TEST(Paths, PluginFilesAreKnownWhateverTheirSpelling) {
    // Spellings that Windows resolves to the same file must all be recognized: other case,
    // trailing dots or spaces, forward or doubled slashes, and a "." piece. "redirect" counts with
    // an extension too, and "grndata\cache" both as the folder itself and for what lies in it.
    for (const char* p : {"grndata\\redirect", "GRNDATA\\Redirect.", "grndata\\redirect.txt", "grndata/redirect ",
                          "grndata\\.\\redirect", "grndata\\\\redirect", "plugins\\redirect",
                          "grndata\\Gravelrunner.dll", "grndata\\gravelrunner.dll.sig", "grndata\\Gravelrunner.zip",
                          "gravelrunner.ini", "Gravelrunner.INI..", "grndata\\cache\\cars.json", "grndata\\cache",
                          "plugins\\GRNstub.dll", "support\\gravelrunner.luac"})
        EXPECT_TRUE(is_plugin_file(p)) << p;
    // The place matters as much as the name: "redirect" below grndata\base and "cache" below
    // grndata\cars are a package's own business. Longer names such as "redirects" and "cachex" do
    // not match by their beginning.
    for (const char* p : {"grndata\\base\\redirect", "grndata\\cars\\cache\\x", "cars\\cars.ini", "grndata\\redirects",
                          "Physics.rbz", "grndata\\cachex\\a", ""})
        EXPECT_FALSE(is_plugin_file(p)) << p;
}

TEST_F(Files, SearchListsDotEntriesFoldersAndFiles) {
    write_file("dir\\a.txt", "");
    write_file("dir\\B.lsp", "");
    write_file("dir\\noext", "");
    write_file("dir\\sub\\c.txt", "");
    using Names = std::set<std::string>;
    // By the Windows rule "*.*" matches every name, also "noext" without a dot, and the entries
    // "." and ".." are listed like folders. The file inside sub is missing because a search does
    // not descend.
    EXPECT_EQ(search_all("dir\\*.*"), (Names{".\\", "..\\", "a.txt", "B.lsp", "noext", "sub\\"}));
    EXPECT_EQ(search_all("dir\\*"), (Names{".\\", "..\\", "a.txt", "B.lsp", "noext", "sub\\"}));
    // Folder and pattern both ignore case, while the name returned is the one on disk, as B.lsp
    // shows in the next check.
    EXPECT_EQ(search_all("DIR\\*.TXT"), (Names{"a.txt"}));
    EXPECT_EQ(search_all("dir\\?.lsp"), (Names{"B.lsp"}));
    // A pattern without wildcards finds the folder itself, not its contents.
    EXPECT_EQ(search_all("dir\\SUB"), (Names{"sub\\"}));
    EXPECT_EQ(search_all("dir\\*.ini"), Names{});
    EXPECT_EQ(search_all("missing\\*.*"), Names{});

    platform::fs::Search search;
    // A search that finds nothing is never open, and calling next() on it is allowed and simply
    // gives false.
    EXPECT_FALSE(search.start("dir\\*.ini"));
    EXPECT_FALSE(search.next());
    EXPECT_FALSE(search.is_open());
}

TEST_F(Files, DeltreeRemovesReadOnlyFilesAndIgnoresMissingFolders) {
    write_file("t\\a.txt", "a");
    write_file("t\\sub\\deeper\\ro.txt", "r");
    write_file("t\\ro.txt", "r");
    // Read-only files are placed both at the top and two folders down, so the mark has to be
    // cleared at every level and not just the first.
    ASSERT_TRUE(platform::fs::set_read_only("t\\sub\\deeper\\ro.txt", true));
    ASSERT_TRUE(platform::fs::set_read_only("t\\ro.txt", true));
    write_file("keep.txt", "k");
    // The folder was made as "t"; the call finds it under the other case.
    EXPECT_TRUE(deltree("T"));
    EXPECT_EQ(tree("."), (Strings{"keep.txt"}));
    EXPECT_TRUE(deltree("missing")) << "nothing is left there";
    EXPECT_EQ(tree("."), (Strings{"keep.txt"}));
}

// Every stage start deletes the host's "Physics" folder: a link there (a
// junction on Windows, which FindFirstFile reports as a folder) must go
// alone, never with the player's files it points at.
TEST_F(Files, DeltreeRemovesLinksNeverWhatTheyPointAt) {
    struct Case {
        const char* name;
        const char* link;    // made below the folder deltree is given ("" for that folder itself)
        const char* target;  // outside it
        bool folder;
    };
    // The three kinds differ in what has to be removed: a folder link and a file link met on the
    // way down, and a link given as the starting folder, which must not be entered at all.
    const Case cases[] = {
        {"a link to a folder inside it", "Physics\\cars", "elsewhere", true},
        {"a link to a file inside it", "Physics\\car.lsp", "elsewhere\\kept.txt", false},
        {"the folder itself a link", "Physics", "elsewhere", true},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("elsewhere");
        write_file("elsewhere\\kept.txt", "the player's");
        write_file("elsewhere\\deeper\\also.txt", "also");
        // For the last case the link itself is to be called Physics, so no folder of that name may
        // exist yet.
        if (std::string(c.link) != "Physics") write_file("Physics\\own.txt", "o");
        std::string why;
        // Some systems or accounts may not create links. Such a case is reported and left out, and
        // Physics is cleared so that the next one starts clean.
        if (!platform::testing::make_link(c.link, c.target, c.folder, &why)) {
            std::printf("  (not made here: %s: %s)\n", c.name, why.c_str());
            deltree("Physics");
            continue;
        }
        ++made;
        platform::fs::Attributes a;
        // The query must describe the link and not its target; otherwise a link to a folder would
        // look like an ordinary folder.
        ASSERT_TRUE(platform::fs::attributes(c.link, &a));
        EXPECT_TRUE(a.link);
        deltree("Physics");
        EXPECT_FALSE(exists("Physics"));
        EXPECT_EQ(tree("elsewhere"), (Strings{"deeper", "deeper\\also.txt", "kept.txt"}));
        EXPECT_EQ(read_file("elsewhere\\kept.txt"), "the player's");
    }
    // Without this the test would pass on a system where not one case was tried.
    if (made == 0) GTEST_SKIP() << "this system makes no links";
}

TEST_F(Files, ZipDirPacksFilesWithSlashNamesAndNoFolderEntries) {
    write_file("grndata\\Physics\\physics.lsp", "p");
    write_file("grndata\\Physics\\michelin\\tyres.lsp", "m");
    // Neither of these folders holds a file, so the archive must show no trace of them.
    std::filesystem::create_directories("grndata/Physics/empty/emptier");
    EXPECT_TRUE(zip_dir("grndata", "Physics", "Physics.rbz"));
    const std::map<std::string, std::string> expected{{"Physics/michelin/tyres.lsp", "m"},
                                                      {"Physics/physics.lsp", "p"}};
    EXPECT_EQ(read_zip("Physics.rbz"), expected);
    // The entries carry deflate and the source's local modification time.
    unzFile zip = unzOpen64("Physics.rbz");
    ASSERT_NE(zip, nullptr);
    // The 1 asks for a case-sensitive match, so the entry has to carry exactly this spelling.
    ASSERT_EQ(unzLocateFile(zip, "Physics/physics.lsp", 1), UNZ_OK);
    unz_file_info64 info;
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    unzClose(zip);
    platform::fs::LocalTime t;
    ASSERT_TRUE(platform::fs::last_write_time("grndata\\Physics\\physics.lsp", &t));
    EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
    EXPECT_EQ(static_cast<int>(info.tmu_date.tm_year), t.year);
    // minizip counts months from 0 but gives the year in full, so only the month needs adjusting.
    EXPECT_EQ(static_cast<int>(info.tmu_date.tm_mon) + 1, t.month);
    EXPECT_EQ(static_cast<int>(info.tmu_date.tm_mday), t.day);
    EXPECT_EQ(static_cast<int>(info.tmu_date.tm_min), t.minute);
    // A file written at second 37 is stamped 36; halving both gives 18 and makes them comparable.
    EXPECT_EQ(static_cast<int>(info.tmu_date.tm_sec) / 2, t.second / 2);  // zip stamps count in 2 s
}

TEST_F(Files, ZipDirOfAMissingFolderFailsLeavingAnEmptyArchive) {
    std::filesystem::create_directories("grndata");
    EXPECT_FALSE(zip_dir("grndata", "Physics", "out.zip"));
    EXPECT_TRUE(exists("out.zip"));
    // Just the end record of a valid archive without entries.
    EXPECT_EQ(read_file("out.zip"), std::string("PK\x05\x06") + std::string(18, '\0'));
}

// A file job collected while it works (the plug-in destroyed at the game's
// exit) sets the stop flag: packing and unpacking end before their next file.
TEST_F(Files, PackingAndUnpackingStopBeforeTheNextFileWhenAsked) {
    write_file("grndata\\Physics\\physics.lsp", "p");
    write_file("grndata\\Physics\\michelin\\tyres.lsp", "m");
    make_zip("d\\p.zip", {{"a.txt", "a"}, {"b/c.txt", "c"}});
    // The flag is set before the calls, so not even the first file is handled.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(zip_dir("grndata", "Physics", "Physics.rbz", &stop));
    // The stopped archive is still closed properly: it opens and has no entries.
    EXPECT_TRUE(read_zip("Physics.rbz").empty());
    EXPECT_EQ(unzip("d\\p.zip", true, &stop), UNZ_INTERNALERROR);
    EXPECT_EQ(tree("d"), (Strings{"p.zip"}));
    // The same calls with the flag cleared do the full work, so it was the flag alone that held
    // them back. The empty Physics.rbz is replaced.
    stop = false;
    EXPECT_TRUE(zip_dir("grndata", "Physics", "Physics.rbz", &stop));
    EXPECT_EQ(read_zip("Physics.rbz").size(), 2u);
    EXPECT_EQ(unzip("d\\p.zip", true, &stop), 0);
    EXPECT_EQ(read_file("d\\b\\c.txt"), "c");
}

TEST_F(Files, CopyDirCopiesFilesAndOnlyFoldersThatHoldFiles) {
    write_file("src\\a.txt", "a");
    write_file("src\\sub\\b.txt", "b");
    std::filesystem::create_directories("src/empty/emptier");
    write_file("dst\\a.txt", "old");
    ASSERT_TRUE(platform::fs::set_read_only("src\\sub\\b.txt", true));
    // The destination may end in a separator. The file already there is replaced, and the
    // read-only mark of b.txt goes along with its content.
    EXPECT_TRUE(copy_dir("src", "dst\\"));
    EXPECT_EQ(tree("dst"), (Strings{"a.txt", "sub", "sub\\b.txt"}));
    EXPECT_EQ(read_file("dst\\a.txt"), "a");
    EXPECT_TRUE(read_only("dst\\sub\\b.txt"));

    // The destination folder itself is made even when there is nothing to put in it; only empty
    // folders below the source are left out. A missing source is a failure.
    EXPECT_TRUE(copy_dir("src\\empty", "fresh"));
    EXPECT_EQ(tree("fresh"), Strings{});
    EXPECT_TRUE(exists("fresh"));
    EXPECT_FALSE(copy_dir("missing", "dst2"));
}

// A read-only file in the way: found before the copy, so the destination
// stays as it was rather than half replaced.
TEST_F(Files, CopyDirThatCannotReplaceAFileChangesNothing) {
    struct Case {
        const char* blocker;  // made in dst before the copy
        bool folder;
        const char* failed;
    };
    // Three things in the way: a read-only file, a folder where a file should go, and a file where
    // a folder should go. In each case the path reported is the blocker's own.
    for (const Case& c : {Case{"dst\\s\\z.txt", false, "dst\\s\\z.txt"}, Case{"dst\\s\\z.txt", true, "dst\\s\\z.txt"},
                          Case{"dst\\s", false, "dst\\s"}}) {
        std::filesystem::remove_all("src");
        std::filesystem::remove_all("dst");
        write_file("src\\a.txt", "new a");
        write_file("src\\s\\z.txt", "new z");
        write_file("dst\\a.txt", "old a");
        if (c.folder) {
            std::filesystem::create_directories("dst/s/z.txt");
        } else {
            write_file(c.blocker, "old");
            // Only the blocker z.txt is made read-only. The file standing in for the folder s
            // stays writable, since its kind alone has to stop the copy.
            ASSERT_TRUE(platform::fs::set_read_only(c.blocker, std::string(c.blocker) != "dst\\s"));
        }
        std::string failed;
        EXPECT_FALSE(copy_dir("src", "dst", &failed)) << c.blocker;
        EXPECT_EQ(failed, c.failed);
        // Nothing stands in the way of a.txt, so its old content shows that the check ran over the
        // whole source before the first file was copied.
        EXPECT_EQ(read_file("dst\\a.txt"), "old a") << c.blocker << ": nothing copied";
        // The mark is taken off so that the next round can delete the folder.
        if (!c.folder) platform::fs::set_read_only(c.blocker, false);
    }
}

TEST_F(Files, CopyFileReplacesOrFailsAndCarriesAttributes) {
    write_file("src.txt", "new");
    ASSERT_TRUE(platform::fs::set_read_only("src.txt", true));
    write_file("dst.txt", "old");
    // The last argument true means fail if the destination exists; false allows it to be replaced.
    EXPECT_FALSE(platform::fs::copy_file("src.txt", "dst.txt", true));
    EXPECT_EQ(read_file("dst.txt"), "old");
    EXPECT_TRUE(platform::fs::copy_file("SRC.TXT", "dst.txt", false));
    EXPECT_EQ(read_file("dst.txt"), "new");
    // The copy takes over the read-only mark, and this is what makes the second copy onto dst.txt
    // fail further down.
    EXPECT_TRUE(read_only("dst.txt"));
    platform::fs::LocalTime a, b;
    ASSERT_TRUE(platform::fs::last_write_time("src.txt", &a));
    ASSERT_TRUE(platform::fs::last_write_time("dst.txt", &b));
    EXPECT_EQ(std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second),
              std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second));
    // A read-only destination stays as it is; so does everything when the source is missing.
    EXPECT_FALSE(platform::fs::copy_file("src.txt", "dst.txt", false));
    EXPECT_FALSE(platform::fs::copy_file("missing.txt", "other.txt", false));
    EXPECT_FALSE(exists("other.txt"));
    // A missing destination folder is not created on the way, unlike in copy_dir.
    EXPECT_FALSE(platform::fs::copy_file("src.txt", "nofolder\\x.txt", false));
}

TEST_F(Files, DeleteFileRefusesReadOnlyFilesAndFolders) {
    write_file("f.txt", "");
    write_file("ro.txt", "");
    ASSERT_TRUE(platform::fs::set_read_only("ro.txt", true));
    std::filesystem::create_directories("dir");
    EXPECT_TRUE(platform::fs::delete_file("F.TXT"));
    EXPECT_FALSE(platform::fs::delete_file("ro.txt"));
    EXPECT_FALSE(platform::fs::delete_file("missing.txt"));
    EXPECT_FALSE(platform::fs::delete_file("dir"));
    EXPECT_EQ(tree("."), (Strings{"dir", "ro.txt"}));
    // Clearing the mark first is what lets the same delete succeed that failed above.
    remove_read_only("ro.txt");
    EXPECT_FALSE(read_only("ro.txt"));
    EXPECT_TRUE(platform::fs::delete_file("ro.txt"));
    remove_read_only("ro.txt");  // gone: nothing happens
}

TEST_F(Files, IsDirAndIsFile) {
    write_file("dir\\f.txt", "");
    struct Case {
        const char* path;
        bool dir, file;
    };
    // A missing path is neither, so false from one check does not imply true from the other. The
    // empty path is neither as well and does not stand for the current folder.
    for (const Case& c : {Case{"dir", true, false}, Case{"DIR\\", true, false}, Case{"dir\\f.txt", false, true},
                          Case{"Dir\\F.Txt", false, true}, Case{"missing", false, false},
                          Case{"dir\\missing\\x", false, false}, Case{"", false, false}}) {
        EXPECT_EQ(is_dir(c.path), c.dir) << c.path;
        EXPECT_EQ(is_file(c.path), c.file) << c.path;
    }
}

TEST_F(Files, ZipTableRefusesNumbersThatAreNotOpenArchives) {
    write_file("src.txt", "s");
    ZipTable table;
    // 0 is what open returns on failure, so it must never work as an archive number; a caller that
    // passes a failed result on gets false.
    EXPECT_FALSE(table.add_file(0, "src.txt", "x"));
    EXPECT_FALSE(table.add_file(7, "src.txt", "x"));
    EXPECT_FALSE(table.close(-1));
    EXPECT_EQ(table.open("nofolder\\a.zip"), 0);
    const int a = table.open("a.zip");
    ASSERT_NE(a, 0);
    EXPECT_TRUE(table.add_file(a, "src.txt", "dir/name.txt"));
    // A source that cannot be read fails that one call only: the archive stays open and closes
    // well, without an entry for it.
    EXPECT_FALSE(table.add_file(a, "missing.txt", "m.txt"));
    EXPECT_TRUE(table.close(a));
    // After close the number is dead, for a second close as well as for adding.
    EXPECT_FALSE(table.close(a));
    EXPECT_FALSE(table.add_file(a, "src.txt", "late.txt"));
    // The archive is read only after close, because a zip's central directory is written at the
    // end.
    EXPECT_EQ(read_zip("a.zip"), (std::map<std::string, std::string>{{"dir/name.txt", "s"}}));

    write_file("ro.zip", "");
    ASSERT_TRUE(platform::fs::set_read_only("ro.zip", true));
    // A read-only file in the archive's place makes open fail with 0, as a missing folder does.
    EXPECT_EQ(table.open("ro.zip"), 0);
}
