#include "encoding/encoding_lua.h"

#include <string>

#include "encoding/base64.h"
#include "encoding/text_width.h"
#include "luabind/luabind.h"
#include "platform/fs.h"

namespace grn::encoding {
namespace {

// No text (absent, nil, a table, a boolean) reads as the empty text.
const char* text_arg(lua_State* L, int index) {
    const char* text = luabind::to_string(L, index, "");
    return text ? text : "";
}

// Protected: a failed allocation surfaces as std::bad_alloc, which the
// registration's guard turns into a script error once `s` is gone.
void push(lua_State* L, const std::string& s) { luabind::push_bytes(L, s); }

}  // namespace

int l_base64_enc(lua_State* L) {
    push(L, base64_encode(std::string_view(text_arg(L, 1))));
    return 1;
}

int l_base64_dec(lua_State* L) {
    push(L, base64_decode(text_arg(L, 1)));
    return 1;
}

int l_base64_enc_file(lua_State* L) {
    platform::fs::File f = platform::fs::open_file(text_arg(L, 1), "rb");
    if (!f) return 0;
    std::string content;
    char block[64 * 1024];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f.get())) > 0;) content.append(block, n);
    push(L, base64_encode(content));
    return 1;
}

int l_stringtrimlen(lua_State* L) {
    push(L, trim_to_width(text_arg(L, 1), static_cast<float>(luabind::to_number(L, 2, 0))));
    return 1;
}

}  // namespace grn::encoding
