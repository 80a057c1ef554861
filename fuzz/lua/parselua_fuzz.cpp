// parselua of any text, line by line. A line it reads must be one that Lua
// itself compiles to the same value (checked by running the line in an empty
// sandbox with an instruction budget, which only data can pass); a line it
// refuses with an error must also fail in Lua. Nothing else may escape it.
#include "script_fuzz.h"

extern const unsigned char fuzz_util_lua[];
extern const std::size_t fuzz_util_lua_size;
extern const unsigned char fuzz_luadata_lua[];
extern const std::size_t fuzz_luadata_lua_size;

namespace {

const char kHarness[] = R"(
local function same(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then
    return a == b
  end
  -- A table key is a fresh table on each side: pair such keys by content.
  local used, count = {}, 0
  for k, v in pairs(a) do
    count = count + 1
    if type(k) == "table" then
      local found = false
      for k2, v2 in pairs(b) do
        if type(k2) == "table" and not used[k2] and same(k, k2) and same(v, v2) then
          used[k2], found = true, true
          break
        end
      end
      if not found then return false end
    elseif not same(v, b[k]) then
      return false
    end
  end
  for _ in pairs(b) do
    count = count - 1
  end
  return count == 0
end

-- What Lua makes of the line: compiled, run with no globals and a budget.
-- Lua's compiler has limits of its own (registers, nesting, constants) that a
-- data reader need not copy; a line past them is "too big" for Lua.
local function lua_value(line)
  local f, err = loadstring("return" .. line)
  if not f then
    if string.find(err, "too complex", 1, true) or string.find(err, "too many", 1, true)
        or string.find(err, "overflow", 1, true) then
      return "too big", err
    end
    return "no chunk", err
  end
  setfenv(f, {})
  local co = coroutine.create(f)
  debug.sethook(co, function() error("over budget") end, "", 100000)
  local ok, value = coroutine.resume(co)
  if not ok then
    return "error", value
  end
  return "value", value
end

function check(input)
  for line in string.gmatch(input, "[^\n]*") do
    local ok, out = pcall(parselua, { line })
    if not ok then
      if not string.find(tostring(out), "table index is nil", 1, true) then
        fail("parselua raised " .. tostring(out) .. " for " .. string.format("%q", line))
      end
      local what = lua_value(line)
      if what ~= "error" then
        fail("refused a line that Lua evaluates: " .. string.format("%q", line))
      end
    elseif #out > 0 then
      local what, value = lua_value(line)
      if what ~= "too big" and (what ~= "value" or not same(out[1], value)) then
        fail("read a line differently from Lua (" .. what .. ", " .. tostring(value) .. "): "
          .. string.format("%q", line))
      end
    end
  end
end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // parselua paces itself with util.lua's pause_between_slices.
    static const EmbeddedScript scripts[] = {{"@framework/util.lua", fuzz_util_lua, fuzz_util_lua_size},
                                             {"@framework/luadata.lua", fuzz_luadata_lua, fuzz_luadata_lua_size}};
    static ScriptFuzzer fuzzer(scripts, 2, kHarness);
    fuzzer.run(data, size);
    return 0;
}
