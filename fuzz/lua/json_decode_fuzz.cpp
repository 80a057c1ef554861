// Json.Decode of any text: it returns a value or raises one of its own errors;
// never an internal assertion, never a read past the end, never a hang. Whatever
// it returns can be encoded again.
#include "script_fuzz.h"

extern const unsigned char fuzz_json_lua[];
extern const std::size_t fuzz_json_lua_size;

namespace {

const char kHarness[] = R"(
local Json = require("Json")
function check(input)
  local ok, value = pcall(Json.Decode, input)
  if not ok then
    if type(value) ~= "string" then
      fail("an error that is not a message: " .. tostring(value))
    end
    -- The reader's own messages quote the input; an internal check's message
    -- starts with the reader's position instead.
    if string.find(value, "^json%.lua:%d+: assertion failed") then
      fail("an internal check fired: " .. value)
    end
    return
  end
  local encoded, text = pcall(Json.Encode, value)
  if not encoded then
    fail("a decoded value does not encode: " .. tostring(text))
  end
end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const EmbeddedScript scripts[] = {{"@framework/json.lua", fuzz_json_lua, fuzz_json_lua_size}};
    static ScriptFuzzer fuzzer(scripts, 1, kHarness);
    fuzzer.run(data, size);
    return 0;
}
