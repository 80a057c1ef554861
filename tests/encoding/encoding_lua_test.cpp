// The Base64 and width functions as scripts see them: unchecked, so missing
// arguments read as no text and 0.
#include <gtest/gtest.h>

#include "encoding/encoding_lua.h"
#include "lua_fixture.h"
#include "scratch.h"

namespace {

// Scripts reach the encoding functions through globals that SetUp puts into the fixture's own Lua
// state. The test writes its input files, then evaluates one expression per case and compares the
// result as text, so numbers and booleans are expected as strings too.
class EncodingLua : public testfiles::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        const luaL_Reg functions[] = {{"base64_enc", grn::encoding::l_base64_enc},
                                      {"base64_dec", grn::encoding::l_base64_dec},
                                      {"base64_enc_file", grn::encoding::l_base64_enc_file},
                                      {"stringtrimlen", grn::encoding::l_stringtrimlen}};
        for (const luaL_Reg& f : functions) {
            lua_pushcfunction(lua.get(), f.func);
            lua_setglobal(lua.get(), f.name);
        }
    }
    testfiles::Lua lua;
};

}  // namespace

TEST_F(EncodingLua, CallsAndResults) {
    testfiles::write_file("empty.bin", "");
    // The explicit length 6 keeps the zero byte and the "bar" behind it; from the literal alone
    // the string would end after "fo".
    testfiles::write_file("data.bin", std::string("fo\0bar", 6));
    // select('#', ...) counts results, which tells no result at all (0) from an empty string.
    // 'AGEAYgA=' is two groups with one pad, 2 * 3 - 1 = 5 bytes, so zero bytes do not end the
    // text.
    const std::pair<const char*, const char*> cases[] = {
        {"base64_enc('foobar')", "Zm9vYmFy"},
        {"base64_enc('a\\0b')", "YQ=="},
        {"base64_enc()", ""},
        {"base64_enc({})", ""},
        {"base64_dec('AGEAYgA=') == '\\0a\\0b\\0'", "true"},
        {"#base64_dec('AGEAYgA=')", "5"},
        {"base64_dec()", ""},
        {"base64_dec('Zm9vY')", "foo"},
        {"base64_enc_file('DATA.BIN')", "Zm8AYmFy"},
        {"base64_enc_file('empty.bin')", ""},
        {"select('#', base64_enc_file('missing.bin'))", "0"},
        {"select('#', base64_enc_file())", "0"},
        {"stringtrimlen('abc', 100)", "abc"},
        {"stringtrimlen('abc', 10)", ".."},
        {"stringtrimlen('abc')", ".."},
        {"stringtrimlen(nil, 5)", ""},
        {"stringtrimlen('Car Groups: A, B', '40')", "Car G.."},
    };
    for (const auto& [call, result] : cases) EXPECT_EQ(lua.eval(call), result) << call;
}
