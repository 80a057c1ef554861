-- Downloaded packages against the files they must never touch: for each kind
-- (the physics base and tyre packages, a car, a model) the service's own
-- package with one hostile entry more. The good files in it must not make
-- the package count: it is not unpacked at all, its check stays false, the
-- file the entry aims at keeps its bytes, and the log says which entry.

-- The entries of one of the reference service's packages: { {name, bytes}, ... }.
local function demo_entries(path)
  deltree("scratch")
  testhost.mkdir("scratch")
  fixture_write("scratch\\p.zip", testhost.demo_package(path))
  eq(unzip("scratch\\p.zip", true), 0, path)
  local out = {}
  local function walk(folder, prefix)
    for _, name in ipairs(listfiles(folder .. "\\*.*")) do
      local full = folder .. "\\" .. name
      if name == "." or name == ".." or full == "scratch\\p.zip" then
        -- not an entry
      elseif is_dir(full) then
        walk(full, prefix .. name .. "/")
      else
        out[#out + 1] = { prefix .. name, fixture_read(full) }
      end
    end
  end
  walk("scratch", "")
  deltree("scratch")
  ok(#out > 0, path .. " has entries")
  return out
end

local function with_entry(path, name)
  local entries = demo_entries(path)
  entries[#entries + 1] = { name, "hostile" }
  return fixture_zip(entries)
end

local KINDS = {
  base = {
    package = "physics/base.zip",
    archive = "grndata\\base.zip",
    other = "physics/tyres.zip",
    check = function() return physics:check_hash() end,
    fetch = function() physics:download() end,
  },
  tyres = {
    package = "physics/tyres.zip",
    archive = "grndata\\tyres.zip",
    other = "physics/base.zip",
    check = function() return physics:check_hash() end,
    fetch = function() physics:download() end,
  },
  car = {
    package = "physics/cars/m_lancer.zip",
    archive = "grndata\\cars\\m_lancer.zip",
    check = function() return cars:check_hash(3) end,
    fetch = function() cars:download(3) end,
  },
  model = {
    package = "models/LANCER_EVO_VII.zip",
    archive = "cars\\LANCER_EVO_VII.zip",
    check = function() return carmodels:check_hash(3) end,
    fetch = function() carmodels:download(3) end,
  },
}

-- kind, hostile entry name, the file (below the game folder) it aims at.
local CASES = {
  { "base", "redirect", "grndata\\redirect" },
  { "base", "Gravelrunner.dll", "grndata\\Gravelrunner.dll" },
  { "base", "cache/cars.json", "grndata\\cache\\cars.json" },
  { "base", "tyres/pirelli/tyres.lsp", "grndata\\tyres\\pirelli\\tyres.lsp" },
  { "tyres", "Gravelrunner.dll.sig", "grndata\\Gravelrunner.dll.sig" },
  { "tyres", "base/physics.lsp", "grndata\\base\\physics.lsp" },
  { "tyres", "../gravelrunner.ini", "gravelrunner.ini" },
  { "car", "s_i2003/common.lsp", "grndata\\cars\\s_i2003\\common.lsp" },
  { "car", "../redirect", "grndata\\redirect" },
  { "car", "../../Physics.rbz", "Physics.rbz" },
  { "model", "cars.ini", "cars\\cars.ini" },
  { "model", "XSARA/xsara.sgc", "cars\\XSARA\\xsara.sgc" },
  { "model", "../plugins/Gravelrunner.dll", "plugins\\Gravelrunner.dll" },
}

test("a package with an entry outside its folder unpacks nothing and leaves its check false", function()
  for _, c in ipairs(CASES) do
    local kind, entry, target = KINDS[c[1]], c[2], c[3]
    local label = c[1] .. " " .. entry
    deltree("grndata")
    deltree("cars")
    testhost.demo_game()
    global.settings.cars.download = "true"
    if not is_file(target) then
      fixture_write(target, "the player's own")
    end
    local before = fixture_read(target)
    os.remove("grndata\\error.log")
    -- The other physics package is not fetched: its own files may be a target.
    local bodies = { ["plugin/data/" .. kind.package] = with_entry(kind.package, entry) }
    if kind.other then
      bodies["plugin/data/" .. kind.other] = false
    end
    serve_packages(bodies, true)
    local fetched, err = pcall(kind.fetch)
    ok(fetched, label .. ": " .. tostring(err))
    eq(fixture_read(target), before, label .. ": the target keeps its bytes")
    eq(kind.check(), false, label .. ": the check stays false")
    local log = read_file("grndata\\error.log") or ""
    ok(string.find(log, "not unpacked", 1, true) and string.find(log, entry, 1, true), label .. ": logged: " .. log)
    eq(is_file(kind.archive .. ".grnnew"), false, label .. ": no download left")
    eq(is_file(kind.archive), false, label .. ": not kept as the package")
  end
end)

test("the service's own packages unpack under the same rules", function()
  testhost.demo_game()
  serve_packages({}, true)
  physics:download()
  eq(physics:check_hash(), true)
  cars:download(3)
  eq(cars:check_hash(3), true)
  eq(carmodels:download(3), true)
  -- A stored archive is unpacked again under the rules too.
  deltree("grndata\\cars\\m_lancer")
  eq(cars:check_hash(3), true, "unpacked again from its archive")
end)

test("a stored archive that breaks the rules is not unpacked by the check", function()
  testhost.demo_game()
  fixture_write("grndata\\cars\\m_lancer.zip", with_entry("physics/cars/m_lancer.zip", "h_accent/common.lsp"))
  eq(cars:check_hash(3), false)
  eq(is_dir("grndata\\cars\\m_lancer"), false, "nothing of it unpacked")
  eq(is_dir("grndata\\cars\\h_accent"), false)
end)

-- A catalogue's folder and file names become paths below the host's folders:
-- Windows drops a trailing dot or blank ("c_xsara." is "c_xsara\") and opens
-- a device name as the device, so neither is a plain name.
test("a catalogue name ending in a dot or a blank, or naming a device, is not plain", function()
  for _, name in ipairs({
    "c_xsara.", "c_xsara ", "x. ", "CON", "nul", "Aux.txt", "com1", "COM0", "lpt0", "COM\185", "lpt\178",
    "LPT\179.x", "con .lsp",
  }) do
    eq(plain_name(name), false, repr(name))
  end
  for _, name in ipairs({ "c_xsara", "Lancer_Evo_VII", "COM10", "console", "a b", "my.car", "LPT" }) do
    eq(plain_name(name), true, repr(name))
  end
end)
