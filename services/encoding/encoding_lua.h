#pragma once
// The script's Base64 and text-width functions. The script host registers them
// among its unchecked functions: none checks its arguments; a missing or
// non-text string reads as no text and a missing number as 0.
extern "C" {
#include <lua.h>
}

namespace grn::encoding {

int l_base64_enc(lua_State* L);       // (text) -> Base64 of the text up to its first zero byte
int l_base64_dec(lua_State* L);       // (text) -> the decoded bytes
int l_base64_enc_file(lua_State* L);  // (path) -> Base64 of the file, or nothing when it cannot be read
int l_stringtrimlen(lua_State* L);    // (text, maximum width) -> the text, cut with ".." when it does not fit

}  // namespace grn::encoding
