// Setup files of any text. Reading may refuse a text only with its own
// "setup file:" errors; a tree it reads is written, read again and written
// again, and the two written texts must be the same bytes.
#include "script_fuzz.h"

extern const unsigned char fuzz_util_lua[];
extern const std::size_t fuzz_util_lua_size;
extern const unsigned char fuzz_lsp_lua[];
extern const std::size_t fuzz_lsp_lua_size;

namespace {

const char kHarness[] = R"(
-- Names that begin with "+" or "-" read as flag words after a flag list, so
-- the format cannot carry them through a round trip; setup and limits files
-- have none. A tree with one is only read and written, not compared.
local function plain_names(node, depth)
  for k, v in pairs(node) do
    if type(k) == "string" and string.find(k, "^[%+%-]") then
      return false
    end
    if type(v) == "table" and not plain_names(v) then
      return false
    end
  end
  return true
end

function check(input)
  -- Every comment ends with a line end here: a comment on a last line
  -- without one stays in the text by design, and a name made of it would
  -- turn into a comment once written inside a list.
  local ok, tree = pcall(lsp_decode, input .. "\n")
  if not ok then
    if not string.find(tostring(tree), "^setup file: ") then
      fail("reading raised " .. tostring(tree))
    end
    return
  end
  local first = lsp_encode(tree)
  if not plain_names(tree) then
    return
  end
  local ok2, again = pcall(lsp_decode, first)
  if not ok2 then
    fail("a written tree does not read back: " .. tostring(again) .. "\n" .. first)
  end
  local second = lsp_encode(again)
  if second ~= first then
    fail("write, read, write changed the text:\n" .. first .. "\n----\n" .. second)
  end
end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const EmbeddedScript scripts[] = {{"@framework/util.lua", fuzz_util_lua, fuzz_util_lua_size},
                                             {"@framework/lsp.lua", fuzz_lsp_lua, fuzz_lsp_lua_size}};
    static ScriptFuzzer fuzzer(scripts, 2, kHarness);
    fuzzer.run(data, size);
    return 0;
}
