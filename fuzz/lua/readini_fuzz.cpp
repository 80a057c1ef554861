// Settings files of any text. readini must not raise and gives strings only.
// What ini_text writes of it comes back the same from readini, for the part
// the format carries: pairs that ini_pair_survives accepts, in sections whose
// header line does not read as a pair too (the writer's own rule; a value with
// ";", brackets or a CR is known not to survive).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script_fuzz.h"

extern const unsigned char fuzz_util_lua[];
extern const std::size_t fuzz_util_lua_size;

namespace {

const char kHarness[] = R"(
local path = fuzz_ini_path

local function put(text)
  local f = assert(io.open(path, "wb"))
  assert(f:write(text))
  assert(f:close())
end

local function section_survives(name)
  return string.match("[" .. name .. "]", "[%w_]+%s*=%s*.+") == nil
end

local function same(a, b)
  for k, v in pairs(a) do
    if type(v) == "table" then
      if type(b[k]) ~= "table" or not same(v, b[k]) then return false end
    elseif b[k] ~= v then
      return false
    end
  end
  for k in pairs(b) do
    if a[k] == nil then return false end
  end
  return true
end

function check(input)
  put(input)
  local ok, ini = pcall(readini, path)
  if not ok then
    fail("readini raised " .. tostring(ini))
  end
  local kept = {}
  for section, keys in pairs(ini) do
    if type(section) ~= "string" or type(keys) ~= "table" then
      fail("a section that is not a table under a name")
    end
    if section_survives(section) then
      kept[section] = {}
    end
    for k, v in pairs(keys) do
      if type(k) ~= "string" or type(v) ~= "string" then
        fail("a key or value that is not a string in [" .. section .. "]")
      end
      if kept[section] and ini_pair_survives(k, v) then
        kept[section][k] = v
      end
    end
  end
  local text = ini_text(kept)
  put(text)
  local again = readini(path)
  if not same(kept, again) then
    fail("written and read again, the settings changed:\n" .. text .. "\n----\n" .. ini_text(again))
  end
end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const EmbeddedScript scripts[] = {{"@framework/util.lua", fuzz_util_lua, fuzz_util_lua_size}};
    // One file per process, in memory where there is such a folder.
    static const std::string path = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                                    "/grn-fuzz-ini-" + std::to_string(getpid());
    static const bool removed_at_exit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removed_at_exit;
    static const std::string harness = "fuzz_ini_path = \"" + path + "\"\n" + kHarness;
    static ScriptFuzzer fuzzer(scripts, 1, harness.c_str());
    fuzzer.run(data, size);
    return 0;
}
