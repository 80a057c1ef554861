// The hashing family as scripts see it.
#include <gtest/gtest.h>

#include "grn_config.h"
#include "hash/hash_lua.h"
#include "hash/md5.h"
#include "lua_fixture.h"
#include "scratch.h"

using grn::hash::md5_hex;

namespace {

class HashLua : public testfiles::ScratchFolder {
protected:
    // The script state is a member, so it exists before SetUp runs, and every test gets a new one
    // with the hash functions registered afresh.
    void SetUp() override {
        ScratchFolder::SetUp();
        grn::hash::register_hash(lua.get());
    }
    testfiles::Lua lua;
};

}  // namespace

TEST_F(HashLua, AccumulatesStringsAndFiles) {
    testfiles::write_file("grndata\\x.lsp", "file content");
    EXPECT_EQ(lua.eval("hash_begin()"), "true");
    EXPECT_EQ(lua.eval("hash_addstring('abc')"), "true");
    EXPECT_EQ(lua.eval("hash_end()"), "900150983cd24fb0d6963f7d28e17f72");
    // The name reaches the script as GRNDATA\x.lsp, so this also checks that case is ignored. The
    // digest covers the file alone: the earlier "abc" must not carry over past hash_begin.
    ASSERT_EQ(lua.run("hash_begin() found = hash_addfile('GRNDATA\\\\x.lsp') digest = hash_end()"), "");
    EXPECT_EQ(lua.eval("found"), "true");
    EXPECT_EQ(lua.eval("digest"), md5_hex("file content"));
    // A missing file or archive is an ordinary false result, not a script error.
    EXPECT_EQ(lua.eval("hash_addfile('missing')"), "false");
    EXPECT_EQ(lua.eval("hash_addfileinzip('a', 'missing.zip')"), "false");
}

TEST_F(HashLua, TextsEndAtTheirFirstZeroByteAndNumbersAreTexts) {
    // C++ passes the backslash on, and the script's own \0 escape makes the zero byte. Only "ab"
    // may count.
    ASSERT_EQ(lua.run("hash_begin() hash_addstring('ab\\0cd') cut = hash_end()"), "");
    EXPECT_EQ(lua.eval("cut"), md5_hex("ab"));
    ASSERT_EQ(lua.run("hash_begin() hash_addstring(123) number = hash_end()"), "");
    EXPECT_EQ(lua.eval("number"), md5_hex("123"));
}

TEST_F(HashLua, MhashstringWithNilUsesTheDefaultText) {
    const std::string call = "mhashstring('plugin/1460/rally.php', ";
    // Left open on purpose: each use adds the second argument and the closing bracket.
    const std::string with_nil = lua.eval(call + "nil)");
    EXPECT_EQ(with_nil.size(), 32u);
    EXPECT_EQ(lua.eval(call + "'" + grn::config::sign_default_text + "')"), with_nil);
    EXPECT_NE(lua.eval(call + "'other')"), with_nil);
    // From the shared known answers (tests/data/signing_vectors.txt).
    EXPECT_EQ(lua.eval("mhashstring('plugin/1460/rally.php?a=list', '3f1c6d9e0b2a4c8d')"),
              "4f6304044852a895865b2c6ed0062934");
}

TEST_F(HashLua, WrongArgumentsRaiseTheBindingError) {
    // The list covers too many arguments, too few, and values of the wrong type. Each row also
    // names the function that the message must mention.
    const std::pair<const char*, const char*> calls[] = {
        {"hash_begin(1)", "hash_begin"},
        {"hash_addfile()", "hash_addfile"},
        {"hash_addfile({})", "hash_addfile"},
        {"hash_addfileinzip('a')", "hash_addfileinzip"},
        {"hash_addstring('a', 'b')", "hash_addstring"},
        {"hash_end(true)", "hash_end"},
        {"mhashstring('a')", "mhashstring"},
        {"mhashstring('a', {})", "mhashstring"},
    };
    // Comparing with an empty string makes a failure print what the call did instead.
    for (const auto& [call, name] : calls) EXPECT_EQ(lua.argument_error_missing(call, name), "");
}
