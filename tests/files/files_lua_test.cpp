// The file family as scripts see it: registration, argument checks, results
// and the promise that no file-system failure becomes a script error.
#include <gtest/gtest.h>

#include "files/files_lua.h"
#include "lua_fixture.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "scratch.h"

using testfiles::exists;
using testfiles::read_file;
using testfiles::read_zip;
using testfiles::write_file;

namespace {

// Static C++ state, because a plain lua_CFunction has no other link back to the test. The value
// outlives a single test, so a check on it must follow its own setdamage call.
int damage_set = 0;
// Returns no results, so evaluating the call from a script reads as nil.
int fake_setdamage(lua_State* L) {
    damage_set = static_cast<int>(lua_tonumber(L, 1));
    return 0;
}
int fake_gettime(lua_State* L) {
    lua_pushnumber(L, 1234);
    return 1;
}

class FilesLua : public testfiles::ScratchFolder {
protected:
    // remove_RO is made a global by hand here, apart from the functions that register_files is
    // given the state for. Both steps need the state, which the fixture's member has already
    // opened by the time SetUp runs.
    void SetUp() override {
        ScratchFolder::SetUp();
        grn::files::register_files(lua.get(), fake_setdamage, fake_gettime);
        lua_pushcfunction(lua.get(), grn::files::l_remove_RO);
        lua_setglobal(lua.get(), "remove_RO");
    }
    // googletest builds a new fixture for each test, so globals set by one script never reach
    // another test. The state is closed with the fixture, after TearDown has run.
    testfiles::Lua lua;
};

}  // namespace

TEST_F(FilesLua, EveryFunctionIsAGlobalAndStageControlIsPassedThrough) {
    for (const char* name : {"mkpath", "unzip", "findfirstfile", "findnextfile", "deltree", "zip_open",
                             "zip_addfile", "zip_close", "zip_dir", "copy_dir", "CopyFile", "DeleteFile",
                             "is_dir", "is_file", "replace_file", "flush_to_disk", "is_device_name", "remove_RO"})
        EXPECT_EQ(lua.eval("type(" + std::string(name) + ")"), "function") << name;
    // The 2 must travel from the script through the registered function into damage_set, which
    // shows that register_files installed the function it was handed and not one of its own.
    EXPECT_EQ(lua.eval("setdamage(2)"), "nil");
    EXPECT_EQ(damage_set, 2);
    EXPECT_EQ(lua.eval("gettime()"), "1234");
}

TEST_F(FilesLua, WrongArgumentsRaiseTheBindingError) {
    // Each pair is a call and the function name its error is checked against. The calls cover too
    // few arguments, a wrong type and too many: mkpath takes exactly one string, and unzip's
    // second argument must be a boolean, so 1 is refused.
    const std::pair<const char*, const char*> calls[] = {
        {"mkpath()", "mkpath"},
        {"mkpath({})", "mkpath"},
        {"mkpath('a', 'b')", "mkpath"},
        {"unzip('a.zip')", "unzip"},
        {"unzip('a.zip', 1)", "unzip"},
        {"findfirstfile()", "findfirstfile"},
        {"findnextfile('x')", "findnextfile"},
        {"deltree(true)", "deltree"},
        {"zip_open()", "zip_open"},
        {"zip_addfile('x', 'a', 'b')", "zip_addfile"},
        {"zip_addfile(1, 'a')", "zip_addfile"},
        {"zip_close()", "zip_close"},
        {"zip_dir('a', 'b')", "zip_dir"},
        {"copy_dir('a')", "copy_dir"},
        {"CopyFile('a', 'b', 'x')", "CopyFile"},
        {"CopyFile('a', 'b', 0, 0)", "CopyFile"},
        {"DeleteFile()", "DeleteFile"},
        {"is_dir({})", "is_dir"},
        {"is_file()", "is_file"},
        {"replace_file('a')", "replace_file"},
    };
    for (const auto& [call, name] : calls) EXPECT_EQ(lua.argument_error_missing(call, name), "");
}

TEST_F(FilesLua, FileSystemFailuresAreResultsNotErrors) {
    // Results are compared as text, so false, nil and 0 stay distinct. Paths are escaped twice:
    // four backslashes here are two in the Lua source and one in the path, giving f\x\y. Unlike
    // the other functions, remove_RO accepts a missing or mistyped argument without raising an
    // error.
    const std::pair<const char*, const char*> calls[] = {
        {"mkpath('f\\\\x\\\\y')", "0"},
        {"unzip('missing.zip', true)", "-102"},
        {"findfirstfile('missing\\\\*.*')", "nil"},
        {"findnextfile()", "nil"},
        {"deltree('missing')", "true"},  // nothing is left there
        {"zip_open('nofolder\\\\a.zip')", "0"},
        {"zip_addfile(99, 'f', 'f')", "false"},
        {"zip_close(99)", "nil"},
        {"zip_dir('missing', 'sub', 'out.zip')", "false"},
        {"copy_dir('missing', 'dst')", "false"},
        {"CopyFile('missing', 'dst')", "0"},
        {"DeleteFile('missing')", "0"},
        {"is_dir('missing')", "false"},
        {"is_file('missing')", "false"},
        {"replace_file('missing', 'dst')", "false"},
        {"remove_RO('missing')", "nil"},
        {"remove_RO()", "nil"},
        {"remove_RO({})", "nil"},
    };
    // Must exist before the loop: mkpath then meets a file at its first component. It also gives
    // zip_addfile(99, 'f', 'f') a real source, leaving the unknown handle 99 as the reason for
    // false.
    write_file("f", "a file where a folder should be");
    for (const auto& [call, result] : calls) EXPECT_EQ(lua.eval(call), result) << call;
}

TEST_F(FilesLua, ReplaceFileMovesOverAWritableFileAndRefusesAReadOnlyOne) {
    write_file("new", "new text");
    write_file("old", "old text");
    EXPECT_EQ(lua.eval("replace_file('new', 'old')"), "true");
    EXPECT_EQ(read_file("old"), "new text");
    EXPECT_EQ(lua.eval("is_file('new')"), "false");

    write_file("new", "newer text");
    // A refused replacement must leave both files as they were, so the old and the new contents
    // are checked separately below.
    ASSERT_TRUE(platform::fs::set_read_only("old", true));
    EXPECT_EQ(lua.eval("replace_file('new', 'old')"), "false");
    EXPECT_EQ(read_file("old"), "new text");
    EXPECT_EQ(read_file("new"), "newer text");
    // Leaves no read-only file behind in the folder, since Windows refuses to delete one.
    ASSERT_TRUE(platform::fs::set_read_only("old", false));
}

TEST_F(FilesLua, ListingAFolderFromAScript) {
    write_file("dir\\a.txt", "");
    write_file("dir\\sub\\b.txt", "");
    // The names are sorted because a file system promises no order. The dot entries are listed
    // too, and sub appears without its b.txt, as the search does not descend. One more
    // findnextfile after the end, and one after a search without a match, must still give nil.
    ASSERT_EQ(lua.run(R"(
        names = {}
        local name = findfirstfile("dir\\*.*")
        while name do names[#names + 1] = name; name = findnextfile() end
        table.sort(names)
        listed = table.concat(names, ",")
        after_end = tostring(findnextfile())
        none = tostring(findfirstfile("dir\\*.ini")) .. "," .. tostring(findnextfile())
    )"), "");
    EXPECT_EQ(lua.eval("listed"), ".,..,a.txt,sub");
    EXPECT_EQ(lua.eval("after_end"), "nil");
    EXPECT_EQ(lua.eval("none"), "nil,nil");
}

#if defined(GRN_FILE_FAULTS)
// A listing that failed is not the end of the folder: a script that acts on
// what it listed (deleting a folder's files) must be able to tell the two.
TEST_F(FilesLua, AFailedListingIsReportedNotTakenForItsEnd) {
    namespace faults = platform::fs::faults;
    write_file("dir\\a.txt", "");
    write_file("dir\\b.txt", "");
    // The folder yields four entries: the two dot names, a.txt and b.txt. Failing call 1 hits
    // findfirstfile with no names collected, call 2 hits the first findnextfile after one name,
    // and call 4 comes after three, hence k - 1 names.
    for (unsigned long k : {1ul, 2ul, 4ul}) {
        SCOPED_TRACE(k);
        faults::arm(faults::Kind::fail, k);
        // Name and why are assigned together on each pass, so why belongs to the call that ended
        // the loop. It is nil at a true end and holds a reason after a failure.
        ASSERT_EQ(lua.run(R"(
            names, failed = {}, "no"
            local name, why = findfirstfile("dir\\*.*")
            while name do
              names[#names + 1] = name
              name, why = findnextfile()
            end
            failed = tostring(why)
        )"), "");
        // Disarms the switch before the checks, so that later calls go through.
        faults::count_only();
        EXPECT_NE(lua.eval("failed"), "nil");
        EXPECT_EQ(lua.eval("#names"), std::to_string(k - 1));
    }
    // A pattern that matches nothing, or a missing folder, is no failure.
    EXPECT_EQ(lua.eval("select('#', findfirstfile('dir\\*.ini'))"), "1");
    EXPECT_EQ(lua.eval("select('#', findfirstfile('missing\\*.*'))"), "1");
    // select('#') counts nils as well, so 1 means a lone nil with no reason beside it.
    EXPECT_EQ(lua.eval("select('#', findnextfile())"), "1");
}
#endif

TEST_F(FilesLua, ArchivesAndCopiesFromAScript) {
    write_file("src\\a.txt", "a");
    write_file("grndata\\Physics\\p.lsp", "p");
    // The order matters: z is used once more after zip_close to show that a closed handle is
    // refused, and the second CopyFile finds the b.txt made by the first, so its third argument of
    // 1 makes it fail. DeleteFile then removes that copy.
    ASSERT_EQ(lua.run(R"(
        local z = zip_open("out.zip")
        added = zip_addfile(z, "src\\a.txt", "x/a.txt")
        zip_close(z)
        late = zip_addfile(z, "src\\a.txt", "late.txt")
        packed = zip_dir("grndata", "Physics", "Physics.rbz")
        copied = CopyFile("src\\a.txt", "b.txt")
        refused = CopyFile("src\\a.txt", "b.txt", 1)
        deleted = DeleteFile("b.txt")
        unzipped = unzip("grndata\\Physics.zip", false)
    )"), "");
    EXPECT_EQ(lua.eval("added"), "true");
    EXPECT_EQ(lua.eval("late"), "false");
    // The whole archive is compared, so this also proves that late.txt never got in. The entry
    // carries the name the script gave, not the path on disk.
    EXPECT_EQ(read_zip("out.zip"), (std::map<std::string, std::string>{{"x/a.txt", "a"}}));
    EXPECT_EQ(lua.eval("packed"), "true");
    // The archive lands in the current folder, not under grndata, and its entry names begin with
    // the packed subfolder.
    EXPECT_EQ(read_zip("Physics.rbz"), (std::map<std::string, std::string>{{"Physics/p.lsp", "p"}}));
    EXPECT_EQ(lua.eval("copied .. ',' .. refused .. ',' .. deleted"), "1,0,1");
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_EQ(lua.eval("unzipped"), "-102");
}

TEST_F(FilesLua, RemoveROClearsTheAttribute) {
    write_file("ro.txt", "r");
    ASSERT_TRUE(platform::fs::set_read_only("ro.txt", true));
    // The refusal shows that the attribute really blocks deletion, so the later 1 can be credited
    // to remove_RO. The name is passed in capitals there to check that case is ignored.
    EXPECT_EQ(lua.eval("DeleteFile('ro.txt')"), "0");
    ASSERT_EQ(lua.run("remove_RO('RO.TXT')"), "");
    EXPECT_EQ(lua.eval("DeleteFile('ro.txt')"), "1");
}
