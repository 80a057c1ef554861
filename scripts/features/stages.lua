-- The host's stages and the choices that go with a stage: tyres, damage
-- levels, weather, wetness and wear. Fixed tables: they name the ids the
-- service sends and give the stage options their values. Each stage carries
-- its track files and their expected digest (features/digests.lua), which a
-- stage start checks together with the host's track list.

local function entry(name, box)
  return { name = name, box = box }
end

-- Keyed by the host's tyre id.
tyres = {
  [0] = entry("Tarmac Dry", 1340),
  entry("Tarmac Intermediate", 1342),
  entry("Tarmac Wet", 1345),
  entry("Gravel Dry", 1339),
  entry("Gravel Intermediate", 1341),
  entry("Gravel Wet", 1344),
  entry("Snow", 1343),
}
setclass(tyres, iterable)

damage_levels = { [0] = entry("Off"), entry("Safe"), entry("Reduced"), entry("Realistic") }
setclass(damage_levels, iterable)

-- The host's GOOD_WEATHER and BAD_WEATHER; it has no weather 1.
weather_types = { [0] = entry("Good", 1355), [2] = entry("Bad", 1352) }
setclass(weather_types, iterable)

-- The service's codes for these are the ids plus 1.
stagewetness = { [0] = entry("Dry"), entry("Damp"), entry("Wet") }
setclass(stagewetness, iterable)

stagewear = { [0] = entry("New"), entry("Normal"), entry("Worn") }
setclass(stagewear, iterable)

---------------------------------------------------------------------------
-- Stages, keyed by the host's map number
---------------------------------------------------------------------------

local NOWET, NORAIN = "nowet", "norain"

-- `tyre` is the default tyre and gives the surface; `flag` is "nowet" (the
-- stage is never wet) or "norain" (it has no rain); `deftime` a reference
-- time in seconds; `files` the track's files below "Maps\", in digest order.
local function stage(name, tyre, length, flag, box, deftime, files)
  local s = { name = name, tyre = tyre, length = length, box = box, deftime = deftime, files = files }
  if flag then
    s[flag] = true
  end
  return s
end

stages = {
  path = "Maps\\",
  [10] = stage("Kaihuavaara", 6, 6100, NOWET, 1312, 255, { "track-10_O.mat" }),
  [11] = stage("Mustaselka", 6, 7900, NOWET, 1313, 340, { "track-11_O.mat" }),
  [12] = stage("Sikakama", 6, 10200, NOWET, 1314, 373, { "track-12_O.mat" }),
  [13] = stage("Autiovaara", 6, 6100, NOWET, 1315, 225, { "track-13_O.mat" }),
  [14] = stage("Kaihuavaara II", 6, 6100, NOWET, 1312, 263, { "track-14_O.mat" }),
  [15] = stage("Mustaselka II", 6, 7700, NOWET, 1313, 368, { "track-15_O.mat" }),
  [20] = stage("Harwood Forest", 3, 6100, nil, 1316, 233, { "track-20_N.mat", "track-20_O.mat" }),
  [21] = stage("Falstone", 3, 6600, nil, 1317, 252, { "track-21_O.mat" }),
  [22] = stage("Chirdonhead", 3, 7000, nil, 1318, 223, { "track-22_N.mat", "track-22_O.mat" }),
  [23] = stage("Shepherds Shield", 3, 4800, nil, 1319, 175, { "track-23_E.mat", "track-23_O.mat" }),
  [24] = stage("Harwood Forest II", 3, 5900, nil, 1316, 243, { "track-24_O.mat" }),
  [25] = stage("Chirdonhead II", 3, 6900, nil, 1318, 222, { "track-25_O.mat" }),
  [31] = stage("NewBobs", 3, 10100, NORAIN, 1320, 356, { "track-31_E.mat" }),
  [32] = stage("Greenhills", 3, 6000, NORAIN, 1321, 236, { "track-32_M.mat" }),
  [33] = stage("Mineshaft", 3, 8200, NORAIN, 1322, 315, { "track-33_N.mat" }),
  [34] = stage("East-West", 3, 9500, NORAIN, 1323, 422, { "track-34_E.mat" }),
  [35] = stage("NewBobs II", 3, 10000, NORAIN, 1320, 367, { "track-35_N.mat" }),
  [36] = stage("East-West II", 3, 9600, NORAIN, 1323, 420, { "track-36_M.mat" }),
  [41] = stage("Cote D'Arbroz", 0, 4500, nil, 1324, 168, { "track-41_M.mat", "track-41_O.mat" }),
  [42] = stage("Joux Verte", 0, 7900, nil, 1325, 339, { "track-42_M.mat", "track-42_O.mat" }),
  [43] = stage("Bisanne", 0, 5600, nil, 1326, 277, { "track-43_N.mat", "track-43_O.mat" }),
  [44] = stage("Joux Plane", 0, 11100, nil, 1327, 372, { "track-44_E.mat", "track-44_O.mat" }),
  [45] = stage("Joux Verte II", 0, 7800, nil, 1325, 333, { "track-45_N.mat", "track-45_O.mat" }),
  [46] = stage("Cote D'Arbroz II", 0, 4300, nil, 1324, 170, { "track-46_E.mat", "track-46_O.mat" }),
  [51] = stage("Noiker", 3, 13800, nil, 1328, 500, { "track-51_N.mat", "track-51_O.mat" }),
  [52] = stage("Sipirkakim", 3, 8700, nil, 1329, 346, { "track-52_M.mat", "track-52_O.mat" }),
  [53] = stage("Pirka Menoko", 3, 6700, nil, 1330, 329, { "track-53_N.mat", "track-53_O.mat" }),
  [54] = stage("Tanner", 3, 3900, nil, 1331, 185, { "track-54_E.mat", "track-54_M.mat", "track-54_O.mat" }),
  [55] = stage("Noiker II", 3, 13700, nil, 1328, 512, { "track-55_O.mat" }),
  [56] = stage("Tanner II", 3, 4000, nil, 1331, 197, { "track-56_M.mat", "track-56_O.mat" }),
  [61] = stage("Fraizer Wells", 3, 5000, nil, 1332, 133, { "track-61_M.mat", "track-61_O.mat" }),
  [62] = stage("Prospect Ridge", 3, 7800, nil, 1333, 295, { "track-62_M.mat", "track-62_O.mat" }),
  [63] = stage("Diamond Creek", 3, 7100, nil, 1334, 202, { "track-63_N.mat", "track-63_O.mat" }),
  [64] = stage("Hualapai Nation", 3, 8600, nil, 1335, 266, { "track-64_E.mat", "track-64_O.mat" }),
  [65] = stage("Prospect Ridge II", 3, 7900, nil, 1333, 291, { "track-65_N.mat", "track-65_O.mat" }),
  [66] = stage("Diamond Creek II", 3, 6800, nil, 1334, 208, { "track-66_E.mat", "track-66_O.mat" }),
  [71] = stage("Rally School Stage", 3, 2200, NORAIN, 1336, 93, { "track-71_M.mat" }),
}
for id, s in pairs(stages) do
  if type(id) == "number" then
    s.hash = digests.stages[id]
  end
end
setclass(stages, iterable)

-- The record of a stage id (a number or its text, as replies carry it), or nil.
local function record(self, id)
  local s = rawget(self, tonumber(id) or id)
  if type(s) == "table" and s.files ~= nil then
    return s
  end
  return nil
end

local SURFACE_OF_TYRE = { [0] = "Tarmac", [6] = "Snow" }

function stages:get_surface(id)
  local s = record(self, id)
  if s == nil then
    return "gravel"
  end
  return SURFACE_OF_TYRE[s.tyre] or "Gravel"
end

function stages:getsurface(id)
  return string.lower(self:get_surface(id))
end

-- A stage that is not in the catalogue gets the digest of nothing, which no
-- stage's expected digest equals.
function stages:get_hash(id)
  local s = record(self, id)
  return digest_files(self.path, s ~= nil and s.files or {})
end

-- The same digest as a step of a file chain, failing unless it is `expected`.
function stages:hash_step(id, expected)
  local s = record(self, id)
  return { "hash", self.path, s ~= nil and s.files or {}, expected }
end

-- Whether the host's track list still points map N at its own track. Only a
-- line end's CR is dropped (a list saved on Windows and read elsewhere); the
-- quotes must be there.
function stages:check_ini(id)
  local ini = readini(self.path .. "Tracks.ini")
  local section = ini["Map" .. tostring(id)]
  local value = section and section.TrackName
  if type(value) ~= "string" then
    return false
  end
  return (string.gsub(value, "\r$", "")) == "\"Maps\\track-" .. tostring(id) .. "\""
end

---------------------------------------------------------------------------
-- Stage groups: the countries of the stage chooser
---------------------------------------------------------------------------

stagegroups = {
  entry("England"), entry("Japan"), entry("Finland"), entry("USA"), entry("France"), entry("Australia"),
}

stage_group_map = {}
for _, g in ipairs({
  { 1, { 20, 21, 22, 23, 24, 25, 71 } },
  { 3, { 10, 11, 12, 13, 14, 15 } },
  { 2, { 51, 52, 53, 54, 55, 56 } },
  { 4, { 61, 62, 63, 64, 65, 66 } },
  { 5, { 41, 42, 43, 44, 45, 46 } },
  { 6, { 31, 32, 33, 34, 35, 36 } },
}) do
  for _, id in ipairs(g[2]) do
    stage_group_map[#stage_group_map + 1] = { group_id = g[1], stage_id = id }
  end
end

function getstagegroups()
  local ids = {}
  for i = 1, #stagegroups do
    ids[i] = i
  end
  return ids
end

-- The chooser's top level: for each known group id, in the order given,
-- "[name]" and its stages in map order.
function build_stagegrouplist(ids)
  local out = {}
  for _, gid in ipairs(ids) do
    local g = stagegroups[gid]
    if g ~= nil then
      local list = {}
      for _, pair in ipairs(stage_group_map) do
        local s = pair.group_id == gid and stages[pair.stage_id]
        if s then
          list[#list + 1] = { name = s.name, id = pair.stage_id }
        end
      end
      out[#out + 1] = { name = "[" .. g.name .. "]", list = list }
    end
  end
  return out
end

stages_gui = chooser_gui({
  title = "Stages",
  top_level = function()
    return build_stagegrouplist(getstagegroups())
  end,
})
