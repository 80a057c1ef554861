-- Car packages and models: checks, downloads and installs into a slot of the
-- demo game folder, the host files' backups, groups, setups, the chooser and
-- the car manager. Packages are the reference service's
-- (testhost.demo_package); the transfers are stood in for.

local function car_url(path)
  return "plugin/data/physics/cars/" .. path .. ".zip"
end

local function model_url(path)
  return "plugin/data/models/" .. path .. ".zip"
end

local function texts(frame)
  local out = {}
  for _, line in ipairs(frame) do
    out[#out + 1] = string.match(line, "^WriteText %S+ %S+ (.*)$")
  end
  return out
end

local function shows(text)
  for _, t in ipairs(texts(draw_frame({ "WriteText" }))) do
    if t == text then
      return true
    end
  end
  return false
end

-- The files of an archive, unpacked into a scratch folder: its entry list.
local function entries(archive)
  deltree("scratch")
  testhost.mkdir("scratch")
  fixture_write("scratch\\a.zip", fixture_read(archive))
  eq(unzip("scratch\\a.zip", true), 0, "unzip " .. archive)
  local names = {}
  local function walk(folder, prefix)
    for _, name in ipairs(listfiles(folder .. "\\*.*")) do
      if name ~= "." and name ~= ".." then
        if is_dir(folder .. "\\" .. name) then
          walk(folder .. "\\" .. name, prefix .. name .. "/")
        else
          names[#names + 1] = prefix .. name
        end
      end
    end
  end
  walk("scratch\\Physics", "Physics/")
  table.sort(names)
  deltree("scratch")
  return names
end

local function slot_entries(names, slot_path)
  local out = {}
  for _, n in ipairs(names) do
    local rest = string.match(n, "^Physics/" .. slot_path .. "/(.*)$")
    if rest then
      out[#out + 1] = rest
    end
  end
  return out
end

local CAR05_LANCER = {
  FileName = "\"Cars\\LANCER_EVO_VII\\Lancer_Evo_VII.sgc\"",
  IniFile = "\"Cars\\LANCER_EVO_VII\\Lancer_Evo_VII.ini\"",
  ShaderFile = "\"Cars\\LANCER_EVO_VII\\Lancer_Evo_VII_shaders.ini\"",
  ShaderSettings = "\"Cars\\LANCER_EVO_VII\\Lancer_Evo_VII_shader_settings\"",
  TexturePath = "\"Cars\\LANCER_EVO_VII\\Textures\\\"",
}

local function car05()
  local s = readini("cars\\cars.ini").Car05
  return s and {
    FileName = s.FileName, IniFile = s.IniFile, ShaderFile = s.ShaderFile,
    ShaderSettings = s.ShaderSettings, TexturePath = s.TexturePath,
  }
end

test("the shipped records carry MD5 texts as expected digests", function()
  for id = 0, 7 do
    for _, t in ipairs({ cars[id], carmodels[id] }) do
      ok(type(t.hash) == "string" and #t.hash == 32 and string.match(t.hash, "^[0-9a-f]+$"), t.name)
    end
  end
end)

test("installing car 3 into slot 5 stages the package, rebuilds the archive and points Car05 at the model", function()
  testhost.demo_game()
  local rbz, list = fixture_read("Physics.rbz"), fixture_read("cars\\cars.ini")
  local before = readini("cars\\cars.ini")
  fixture_write("grndata\\Physics\\s_i2003\\stale.lsp", "old car")
  eq(cars:check_hash(3), false, "nothing unpacked yet")
  eq(carmodels:check_hash(3), false, "the stock model is not the service's")
  local fetched = serve_packages({}, true)
  physics:install()
  eq(cars:install(3, 5), true)
  eq(fetched, { "plugin/data/physics/base.zip", "plugin/data/physics/tyres.zip", car_url("m_lancer"),
    model_url("LANCER_EVO_VII") })

  eq(is_file("grndata\\Physics\\s_i2003\\stale.lsp"), false, "the slot's old files are gone")
  for _, name in ipairs(cars.files) do
    eq(fixture_read("grndata\\Physics\\s_i2003\\" .. name), fixture_read("grndata\\cars\\m_lancer\\" .. name), name)
  end
  local names = entries("Physics.rbz")
  local expected = {}
  for _, f in ipairs(cars.files) do
    expected[#expected + 1] = string.gsub(f, "\\", "/")
  end
  table.sort(expected)
  eq(slot_entries(names, "s_i2003"), expected, "the slot's entries")
  ok(#slot_entries(names, "c_xsara") == 0, "only staged slots are packed")
  for _, f in ipairs(physics.files) do
    ok(string.find(table.concat(names, "\n"), "Physics/" .. string.gsub(f, "\\", "/"), 1, true), f)
  end
  eq(is_file("Physics.rbz.grntmp"), false)

  -- The host reads car 3's physics in slot 5, from its folder and from its archive.
  eq(cars:get_hash(5), cars[3].hash, "folder")
  deltree("Physics")
  eq(cars:get_hash(5), cars[3].hash, "archive")
  ok(cars:get_hash(3) ~= cars[3].hash, "slot 3 keeps the stock car")

  eq(car05(), CAR05_LANCER)
  local after = readini("cars\\cars.ini")
  eq(after.Car05.CarName, before.Car05.CarName, "other keys stay")
  after.Car05, before.Car05 = nil, nil
  eq(after, before, "other sections stay")
  eq(carmodels:check_hash(3), true)
  eq(cars:co_check_hash(3), true)

  eq(fixture_read("Physics.rbz.grnbak"), rbz, "archive backed up")
  eq(fixture_read("cars\\cars.ini.grnbak"), list, "car list backed up")
end)

test("a second install keeps the first backup; restore puts it back only when asked", function()
  testhost.demo_game()
  local rbz, list = fixture_read("Physics.rbz"), fixture_read("cars\\cars.ini")
  serve_packages({}, true)
  eq(cars:install(3, 5), true)
  local first = fixture_read("Physics.rbz")
  eq(cars:install(1, 5), true)
  ok(fixture_read("Physics.rbz") ~= first, "the second car is in")
  eq(fixture_read("Physics.rbz.grnbak"), rbz)
  eq(fixture_read("cars\\cars.ini.grnbak"), list)
  local installed, installed_list = fixture_read("Physics.rbz"), fixture_read("cars\\cars.ini")

  global.settings.cars.restore = "false"
  global:restore()
  eq(fixture_read("Physics.rbz"), installed, "restore false keeps the installed car")
  eq(fixture_read("cars\\cars.ini"), installed_list)
  eq(fixture_read("Physics.rbz.grnbak"), rbz, "and the backups")
  eq(fixture_read("cars\\cars.ini.grnbak"), list)

  global.settings.cars.restore = "true"
  testhost.set_read_only("Physics.rbz.grnbak", true)
  global:restore()
  eq(fixture_read("Physics.rbz"), rbz)
  eq(fixture_read("cars\\cars.ini"), list)
  eq(is_file("Physics.rbz.grnbak"), false, "a read-only backup is deleted once put back")
  eq(is_file("cars\\cars.ini.grnbak"), false)
end)

test("bad packages write nothing outside their folder, leave the checks false and install nothing", function()
  local car = testhost.demo_package("physics/cars/m_lancer.zip")
  local model = testhost.demo_package("models/LANCER_EVO_VII.zip")
  local hostile = fixture_zip({
    { "m_lancer/../../outside.txt", "x" },
    { "../outside2.txt", "x" },
    { "/abs.txt", "x" },
    { "C:/drive.txt", "x" },
    { "m_lancer/common.lsp", "tampered" },
  })
  local hostile_model = fixture_zip({
    { "LANCER_EVO_VII/../../outside3.txt", "x" },
    { "LANCER_EVO_VII/Lancer_Evo_VII.sgc", "tampered" },
  })
  for _, c in ipairs({
    { "not a zip", "<html><body>Not found</body></html>", "<html>" },
    { "truncated", string.sub(car, 1, math.floor(#car / 2)), string.sub(model, 1, math.floor(#model / 2)) },
    { "hostile names", hostile, hostile_model },
    { "failed transfer", false, false },
  }) do
    deltree("grndata")
    deltree("cars")
    deltree("Physics")
    os.remove("Physics.rbz")
    testhost.demo_game()
    local rbz, list = fixture_read("Physics.rbz"), fixture_read("cars\\cars.ini")
    serve_packages({ [car_url("m_lancer")] = c[2], [model_url("LANCER_EVO_VII")] = c[3] }, true)
    local good, result = pcall(cars.install, cars, 3, 5)
    ok(good, c[1] .. ": " .. tostring(result))
    eq(result, false, c[1])
    eq(cars:check_hash(3), false, c[1])
    local good2, model_ok = pcall(carmodels.download, carmodels, 3)
    ok(good2 and model_ok == false, c[1] .. ": model")
    for _, p in ipairs({ "outside.txt", "outside2.txt", "outside3.txt", "grndata\\outside.txt", "abs.txt",
      "drive.txt", "grndata\\cars\\abs.txt", "cars\\outside3.txt" }) do
      eq(is_file(p), false, c[1] .. ": " .. p)
    end
    eq(is_file("grndata\\cars\\m_lancer.zip.grnnew"), false, c[1])
    eq(is_file("cars\\LANCER_EVO_VII.zip.grnnew"), false, c[1])
    eq(fixture_read("Physics.rbz"), rbz, c[1] .. ": the host's archive stays")
    eq(fixture_read("cars\\cars.ini"), list, c[1] .. ": the car list stays")
  end
end)

test("a car list without the slot's section is left as it was, with an error line, and the car is not installed", function()
  testhost.demo_game()
  serve_packages({}, true)
  local text = "[Car00]\nCarName=\"Citroen Xsara\"\n; comment\n"
  fixture_write("cars\\cars.ini", text)
  eq(cars:install(3, 5), false)
  eq(fixture_read("cars\\cars.ini"), text)
  ok(string.find(read_file("grndata\\error.log") or "", "cars\\cars.ini has no section Car05", 1, true), "logged")
  ok(string.find(_error_str, "Car05", 1, true), "shown on the error line")
  ok(cars:get_hash(5) ~= cars[3].hash, "the physics are not installed either")
end)

test("read-only host files are replaced", function()
  testhost.demo_game()
  serve_packages({}, true)
  testhost.set_read_only("Physics.rbz", true)
  testhost.set_read_only("cars\\cars.ini", true)
  eq(cars:install(3, 5), true)
  eq(car05(), CAR05_LANCER)
  deltree("Physics")
  eq(cars:get_hash(5), cars[3].hash)
  -- What cannot be written is in "an install that fails midway changes none
  -- of the host's files".
end)

test("a model that cannot be had gives way to its fallback", function()
  testhost.demo_game()
  serve_packages({}, true)
  eq(carmodels:download(0), true, "the fallback model fetched")
  global.settings.cars.download = "false"
  local fetched = serve_packages({}, true)
  eq(cars:install(3, 5), true)
  eq(fetched, { car_url("m_lancer") }, "no model fetched with downloads off")
  eq(readini("cars\\cars.ini").Car05.FileName, "\"Cars\\XSARA\\xsara.sgc\"")
  eq(cars:co_check_hash(3), true, "the model is not required")
  global.settings.cars.download = "true"
  eq(cars:co_check_hash(3), false, "now it is")

  -- Fallbacks that lead back to themselves end.
  carmodels[20] = { name = "A", path = "A", filename = "a", fallback = 21 }
  carmodels[21] = { name = "B", path = "B", filename = "b", fallback = 20 }
  serve_packages({ [model_url("A")] = false, [model_url("B")] = false }, true)
  eq(carmodels:install(20, 5), false)
end)

test("groups: the list builders skip unknown groups and cars", function()
  local list = build_grouplist({ 1 })
  eq(#list, 1)
  eq(list[1].name, "[Default]")
  eq(#list[1].list, 8)
  eq(list[1].list[1], { name = "Citroen Xsara (Citroen Xsara)", id = 0 })
  eq(list[1].list[8], { name = "Subaru Impreza 2000 (Subaru Impreza 2000)", id = 7 })

  cargroups[4] = { name = "Rally" }
  car_group_map[#car_group_map + 1] = { group_id = 4, car_id = 3 }
  car_group_map[#car_group_map + 1] = { group_id = 4, car_id = 99 }
  car_group_map[#car_group_map + 1] = { group_id = 5, car_id = 2 }
  eq(getgroups(), { 1, 4 })
  local two = build_grouplist({ 4, 5, 1 })
  eq(#two, 2, "group 5 is not in cargroups")
  eq(two[1], { name = "[Rally]", list = { { name = "Mitsubishi Lancer Evo VII (Mitsubishi Lancer Evo VII)", id = 3 } } })
  local carlist = build_carlist({ 4, 5 })
  eq(carlist[3], cars[3])
  eq(carlist[2], nil)
  eq(carlist[99], nil)
  eq(carlist:getnext(3), 3, "iterable, wrapping")
  eq(build_carlist({ 5 })[2], nil)
end)

-- A setup list's entries without the collection's methods.
local function names(list)
  local out = {}
  for i = 0, #list do
    out[i] = list[i]
  end
  return out
end

test("setup lists: slot files for the host's cars, a folder of its own for a new one", function()
  testhost.demo_game()
  cars:findsetups()
  eq(names(cars[5].setups), { [0] = "default", "5slot_gravel.lsp", "5slot_snow.lsp" })
  eq(names(cars[1].setups), { [0] = "default", "1slot_gravel.lsp" })
  cars:findnewsetups(3)
  eq(names(cars[3].setups), { [0] = "default", "3slot_gravel.lsp", "3slot_tarmac.lsp" })
  ok(is_dir("savedgames\\m_lancer"), "folder made")
  cars[8] = { name = "New", path = "n_car", carmodel_id = 0 }
  cars:findnewsetups(8)
  eq(names(cars[8].setups), { [0] = "default" })
  fixture_write("savedgames\\n_car\\mine.lsp", "x")
  cars:findnewsetups(8)
  eq(names(cars[8].setups), { [0] = "default", "n_car\\mine.lsp" }, "named below savedgames")
  eq(cars[8].setups:getnext(1), 0, "wraps to default")
  -- A path the service sent that is not a plain name makes no folder.
  cars[9] = { name = "Bad", path = "..\\..\\x", carmodel_id = 0 }
  cars:findnewsetups(9)
  eq(cars[9].setups, nil)
  eq(is_dir("x"), false)
end)

test("the chooser lists the groups and hands the picked car back", function()
  local dlg = gui:create({ controls = { { type = "option3", name = "choice", values = cars } } })
  gui_stack:push(dlg)
  dlg.choice:reset(0, dlg)
  cargroups[2] = { name = "Other" }
  cars_gui:init({ 1 })
  gui_stack:push(cars_gui, { ctrl = dlg.choice, gui = dlg })
  ok(shows("[Default]") and not shows("[Other]"), "only the given groups")
  press("down")
  press("select")
  ok(shows("Peugeot 206 (Peugeot 206)"), "the group's cars")
  for _ = 1, 3 do press("down") end
  press("select")
  eq(gui_stack.curr, dlg)
  eq(dlg.choice.id, 3)
  eq(dlg.choice.val, "Mitsubishi Lancer Evo VII")
end)

test("the car manager fetches a car and its model through the waiting dialog and shows it ready", function()
  testhost.demo_game()
  local asked = {}
  waitDownload = function(url)
    asked[#asked + 1] = url
    coroutine.yield()
    return NET_DONE, testhost.demo_package(string.sub(url, #"plugin/data/" + 1))
  end
  gui_stack:push(carinst_gui)
  local ctrl = carinst_gui.car
  settle()
  eq(ctrl.val, "Citroen Xsara")
  eq(ctrl.enabled, false, "nothing fetched yet")
  press("right")
  eq(ctrl.val, "Hyundai Accent")
  settle()
  press("select")
  settle()
  eq(asked, { car_url("h_accent"), model_url("ACCENT") })
  eq(ctrl.val, "Hyundai Accent")
  eq(ctrl.enabled, true, "ready to drive")
  eq(cars:co_check_hash(1), true)

  -- dlcar as the stage's download entry uses it: known parts are skipped,
  -- and a car that is ready empties and disables the entry.
  asked = {}
  local entry = { cp = true, cm = true, val = "Download", enable = function(self, f) self.enabled = f end }
  createworker(function() dlcar(entry, 1) end)
  settle()
  eq(asked, {})
  eq(entry.val, "")
  eq(entry.enabled, false)
  local failing = { val = "Download", enable = entry.enable }
  waitDownload = function(url)
    asked[#asked + 1] = url
    return NET_ERROR, ""
  end
  createworker(function() dlcar(failing, 2) end)
  settle()
  eq(asked, { car_url("mg_zr"), model_url("ZR") })
  eq(failing.enabled, true)
  eq(failing.val, "Download")
end)

test("a failed car download tells the player which file failed and logs it", function()
  local WHOLE = "Download failed for Hyundai Accent: physics package grndata\\cars\\h_accent.zip, model cars\\ACCENT.zip"
  local PHYSICS = "Download failed for Hyundai Accent: physics package grndata\\cars\\h_accent.zip ("
  for _, c in ipairs({
    { "no network", "true", NET_ERROR, nil, WHOLE },
    { "the package folder cannot be written", "true", NET_DONE, "grndata\\cars\\h_accent.zip.grnnew.grntmp", PHYSICS },
    { "models not downloaded", "false", NET_ERROR, nil, PHYSICS },
  }) do
    testhost.demo_game()
    deltree("grndata")
    global.settings.cars.download = c[2]
    if c[4] then
      mkpath(c[4] .. "\\*.*")
    end
    waitDownload = function(url)
      return c[3], c[3] == NET_DONE and testhost.demo_package(string.sub(url, #"plugin/data/" + 1)) or ""
    end
    _error_str = ""
    local entry = { val = "Physics and Model", enable = function(self, f) self.enabled = f end }
    createworker(function() dlcar(entry, 1) end)
    settle()
    eq({ entry.val, entry.enabled }, { "Physics and Model", true }, c[1] .. ": the entry as it was")
    ok(string.find(_error_str, c[5], 1, true), c[1] .. ": " .. _error_str)
    ok(string.find(read_file("grndata\\error.log") or "", c[5], 1, true), c[1] .. ": logged")
    deltree("grndata")
  end
  global.settings.cars.download = "true"
end)

test("the car manager checks a car in a worker, not inside the key press", function()
  testhost.demo_game()
  serve_packages({}, true)
  cars:download(1)
  carmodels:download(cars[1].carmodel_id)
  deltree("grndata\\cars\\h_accent") -- its archive stays: the check unpacks it
  gui_stack:push(carinst_gui)
  settle()
  local ctrl = carinst_gui.car
  eq(file_work_in_call(function()
    press("right")
  end), 0, "nothing digested or unpacked inside the key press")
  eq(ctrl.val, "Hyundai Accent", "the name at once")
  local asked = {}
  waitDownload = function(url)
    asked[#asked + 1] = url
    return NET_ERROR, ""
  end
  press("select")
  settle()
  eq(asked, {}, "a select while the check runs fetches nothing the car has")
  eq(ctrl.enabled, true, "ready to drive once checked")
end)

test("co_install installs from a worker", function()
  testhost.demo_game()
  waitDownload = function(url)
    coroutine.yield()
    return NET_DONE, testhost.demo_package(string.sub(url, #"plugin/data/" + 1))
  end
  local result
  createworker(function() result = cars:co_install(3, 5) end)
  -- A step a frame, and the archive packed while frames go on.
  settle()
  eq(result, true)
  eq(car05(), CAR05_LANCER)
  eq(fixture_read("grndata\\Physics\\s_i2003\\common.lsp"), fixture_read("grndata\\cars\\m_lancer\\common.lsp"))
end)

test("an archive made read-only while the worker packs is still replaced", function()
  testhost.demo_game()
  waitDownload = function(url)
    return NET_DONE, testhost.demo_package(string.sub(url, #"plugin/data/" + 1))
  end
  local pack = pack_folder
  pack_folder = function(...)
    testhost.set_read_only("Physics.rbz", true) -- the player, between two frames
    return pack(...)
  end
  local result
  createworker(function() result = cars:co_install(3, 5) end)
  settle()
  pack_folder = pack
  eq(result, true, _error_str)
  deltree("Physics")
  eq(cars:get_hash(5), cars[3].hash, "the host reads the car from its archive")
end)

test("two workers installing at once take turns: both cars end up in one whole archive", function()
  testhost.demo_game()
  waitDownload = function(url)
    coroutine.yield()
    return NET_DONE, testhost.demo_package(string.sub(url, #"plugin/data/" + 1))
  end
  _error_str = ""
  local results = {}
  -- Started in the same frame, so both reach the archive while the other's
  -- is being packed.
  createworker(function() results[1] = cars:co_install(3, 5) end)
  createworker(function() results[2] = cars:co_install(1, 2) end)
  settle()
  eq(results, { true, true })
  eq(_error_str, "", "nothing reported")
  ok(not is_file("Physics.rbz.grntmp"), "no temporary archive left")
  deltree("Physics")
  eq(cars:get_hash(5), cars[3].hash, "car 3 in slot 5, from the archive")
  eq(cars:get_hash(2), cars[1].hash, "car 1 in slot 2, from the archive")
  eq(car05(), CAR05_LANCER)
end)

test("a worker packs the physics folder on a thread of its own, the same archive as zip_dir", function()
  testhost.demo_game()
  fixture_write("grndata\\Physics\\s_i2003\\common.lsp", string.rep("physics ", 20000))
  fixture_write("grndata\\Physics\\physics.lsp", string.rep("common ", 30000))
  ok(zip_dir("grndata", "Physics", "direct.rbz"), "zip_dir")
  local results = {}
  createworker(function()
    results.packed = pack_folder("grndata", "Physics", "worker.rbz")
    results.missing = pack_folder("grndata", "NoSuchFolder", "none.rbz")
  end)
  eq(results.packed, nil, "the worker gave the frame back while it packed")
  settle()
  eq({ results.packed, results.missing }, { true, false }, "results")
  eq(fixture_read("worker.rbz"), fixture_read("direct.rbz"), "the same archive")
  eq(pack_folder("grndata", "Physics", "main.rbz"), true, "outside a worker it packs at once")
end)

test("a restore gives the host back the physics it read before the first install", function()
  for _, c in ipairs({
    { "the host's own folder", function() fixture_write("Physics\\own.lsp", "the player's") end },
    { "a stage start's cleared folder", function() deltree("Physics") end },
  }) do
    deltree("grndata")
    deltree("Physics")
    os.remove("Physics.rbz")
    testhost.demo_game()
    c[2]()
    local car5, common, own = cars:get_hash(5), physics:get_hash(), fixture_read("Physics\\own.lsp")
    serve_packages({}, true)
    physics:install()
    eq(cars:install(3, 5), true, c[1])
    eq(cars:get_hash(5), cars[3].hash, c[1] .. ": car 3 in slot 5")
    eq(physics:get_hash(), physics.hash, c[1] .. ": the service's physics")
    global.settings.cars.restore = "true"
    global:restore()
    eq(cars:get_hash(5), car5, c[1] .. ": slot 5 as before")
    eq(physics:get_hash(), common, c[1] .. ": common physics as before")
    eq(fixture_read("Physics\\own.lsp"), own, c[1] .. ": the folder's own files")
    eq(is_dir("Physics\\s_i2003"), false, c[1] .. ": no installed car left in the folder")
    eq(is_dir("Physics.grnbak"), false, c[1] .. ": the folder's copy is gone once back")
  end
end)

test("pointing a slot at a model changes only the slot section's five lines", function()
  testhost.demo_game()
  serve_packages({}, true)
  local function list(lines)
    return table.concat(lines)
  end
  local original = list({
    "; the host's car list\r\n",
    "[Car04]\r\n",
    "CarName=\"Peugeot; 206\"\r\n",
    "FileName=\"Cars\\PEUGEOT_206\\Peugeot_206.sgc\"\r\n",
    "\r\n",
    "[Car05] ; slot five\r\n",
    "CarName=\"Impreza; 2003\"\r\n",
    "Odd-Key = kept ; as it is\r\n",
    "FileName = \"Cars\\IMPREZA03\\impreza03.sgc\"\r\n",
    "IniFile=\"Cars\\IMPREZA03\\impreza03.ini\" ; stock\r\n",
    "; ShaderFile=\"commented out\"\r\n",
    "shaderfile=\"Cars\\IMPREZA03\\impreza03_shaders.ini\"\r\n",
    "TexturePath=\"Cars\\IMPREZA03\\Textures\\\"\r\n",
    "; end of five\r\n",
    "\r\n",
    "[Car06]\r\n",
    "CarName=\"Toyota Corolla\"\r\n",
    "[Car05]\r\n",
    "CarName=\"repeated\"",
  })
  local L = "\"Cars\\LANCER_EVO_VII\\Lancer_Evo_VII"
  local expected = list({
    "; the host's car list\r\n",
    "[Car04]\r\n",
    "CarName=\"Peugeot; 206\"\r\n",
    "FileName=\"Cars\\PEUGEOT_206\\Peugeot_206.sgc\"\r\n",
    "\r\n",
    "[Car05] ; slot five\r\n",
    "CarName=\"Impreza; 2003\"\r\n",
    "Odd-Key = kept ; as it is\r\n",
    "FileName = " .. L .. ".sgc\"\r\n",
    "IniFile=" .. L .. ".ini\"\r\n",
    "; ShaderFile=\"commented out\"\r\n",
    "shaderfile=" .. L .. "_shaders.ini\"\r\n",
    "TexturePath=\"Cars\\LANCER_EVO_VII\\Textures\\\"\r\n",
    "ShaderSettings=" .. L .. "_shader_settings\"\r\n",
    "; end of five\r\n",
    "\r\n",
    "[Car06]\r\n",
    "CarName=\"Toyota Corolla\"\r\n",
    "[Car05]\r\n",
    "CarName=\"repeated\"\r\n",
    "FileName=" .. L .. ".sgc\"\r\n",
    "IniFile=" .. L .. ".ini\"\r\n",
    "ShaderFile=" .. L .. "_shaders.ini\"\r\n",
    "ShaderSettings=" .. L .. "_shader_settings\"\r\n",
    "TexturePath=\"Cars\\LANCER_EVO_VII\\Textures\\\"\r\n",
  })
  fixture_write("cars\\cars.ini", original)
  eq(carmodels:install(3, 5), true)
  eq(fixture_read("cars\\cars.ini"), expected)
  eq(fixture_read("cars\\cars.ini.grnbak"), original, "the backup is the original")
  -- The demo's own list ("\n" line ends): the section's lines only.
  deltree("cars")
  testhost.demo_game()
  local demo = fixture_read("cars\\cars.ini")
  eq(carmodels:install(3, 5), true)
  local pointed = fixture_read("cars\\cars.ini")
  local function without_car05(text)
    return (string.gsub(text, "%[Car05%][^%[]*", ""))
  end
  eq(without_car05(pointed), without_car05(demo), "other sections byte for byte")
  eq(car05(), CAR05_LANCER)
  ok(not string.find(pointed, "\r", 1, true), "no line end changed")
end)

test("a host file the install cannot replace or remove fails it with a line; the host's files stay", function()
  for _, c in ipairs({
    { "grndata\\Physics\\s_i2003\\stale.lsp", "the staging folder" },
  }) do
    deltree("grndata")
    deltree("Physics")
    deltree("cars")
    os.remove("Physics.rbz")
    testhost.demo_game()
    serve_packages({}, true)
    physics:install()
    fixture_write(c[1], "read-only")
    testhost.set_read_only(c[1], true)
    local rbz, list = fixture_read("Physics.rbz"), fixture_read("cars\\cars.ini")
    _error_str = ""
    eq(cars:install(3, 5), false, c[2])
    eq(fixture_read(c[1]), "read-only", c[2])
    eq(is_file("Physics\\physics.lsp"), false, c[2] .. ": nothing copied into the host's folder")
    eq(fixture_read("Physics.rbz"), rbz, c[2] .. ": archive")
    eq(fixture_read("cars\\cars.ini"), list, c[2] .. ": car list")
    eq(_error_str, c[1] .. " could not be replaced; the car is not installed", c[2] .. ": the player's line")
    testhost.set_read_only(c[1], false)
  end
end)

-- The staging folder is emptied by what its listing named: a listing that
-- breaks off would leave a part of the slot's old car to be packed with the
-- new one.
test("a staging folder that cannot be listed whole installs nothing and keeps its files", function()
  testhost.demo_game()
  serve_packages({}, true)
  physics:install()
  fixture_write("grndata\\Physics\\s_i2003\\a_stale.lsp", "old car")
  fixture_write("grndata\\Physics\\s_i2003\\z_stale.lsp", "old car")
  local rbz, list = fixture_read("Physics.rbz"), fixture_read("cars\\cars.ini")
  local put_back = failing_listing(3, "grndata\\Physics\\s_i2003")
  _error_str = ""
  local installed = cars:install(3, 5)
  put_back()
  eq(installed, false)
  eq(fixture_read("grndata\\Physics\\s_i2003\\a_stale.lsp"), "old car", "nothing deleted")
  eq(fixture_read("grndata\\Physics\\s_i2003\\z_stale.lsp"), "old car", "nothing deleted")
  eq(fixture_read("Physics.rbz"), rbz, "archive")
  eq(fixture_read("cars\\cars.ini"), list, "car list")
  eq(_error_str, "grndata\\Physics\\s_i2003 could not be listed; the car is not installed", "the player's line")
end)

test("a record named like a method or a field does not replace it; rind finds it", function()
  testhost.demo_game()
  local names = { "install", "download", "files", "max", "min", "getnext", "rind" }
  for i, name in ipairs(names) do
    cars[20 + i] = { name = name, path = "x" .. i, carmodel_id = 0 }
  end
  cars[30] = { name = 3, path = "n3", carmodel_id = 0 }
  setclass(cars, iterable)
  for _, method in ipairs({ "install", "download", "getnext", "rind" }) do
    eq(type(cars[method]), "function", method)
  end
  eq(type(cars.files), "table", "files")
  eq({ cars.min, cars.max }, { 0, 30 }, "extents")
  eq(cars[3].name, "Mitsubishi Lancer Evo VII", "a number name replaces no record")
  for i, name in ipairs(names) do
    eq(cars:rind(name), cars[20 + i], "rind " .. name)
  end
  eq(cars:rind("Peugeot 206"), cars[4], "indexed names still")
  serve_packages({}, true)
  eq(cars:install(3, 5), true, "the install still works")
end)

test("a group id sent as a text is the same group", function()
  cargroups[2] = { name = "Texts" }
  car_group_map[#car_group_map + 1] = { group_id = "2", car_id = "3" }
  car_group_map[#car_group_map + 1] = { group_id = "2", car_id = 4 }
  local carlist = build_carlist({ 2 })
  eq({ carlist[3], carlist[4], carlist[1] }, { cars[3], cars[4], nil })
  eq(#build_grouplist({ 2 })[1].list, 2)
end)

-- What the host reads, for comparing before and after: each file below
-- A folder's files with their bytes, or that there is no folder.
local function folder_state(folder)
  if not is_dir(folder) then
    return "no folder"
  end
  local files = {}
  local function walk(at, prefix)
    for _, name in ipairs(listfiles(at .. "\\*.*")) do
      if name ~= "." and name ~= ".." then
        local path = at .. "\\" .. name
        if is_dir(path) then
          walk(path, prefix .. name .. "\\")
        else
          files[prefix .. name] = fixture_read(path)
        end
      end
    end
  end
  walk(folder, "")
  return files
end

-- "Physics" with its bytes, the archive, the car list and the folders of the
-- two models the tests install.
local function host_state()
  return {
    folder = folder_state("Physics"), archive = fixture_read("Physics.rbz"), list = fixture_read("cars\\cars.ini"),
    lancer = folder_state("Cars\\LANCER_EVO_VII"), accent = folder_state("Cars\\ACCENT"),
  }
end

local function fresh_game()
  deltree("grndata")
  deltree("Physics")
  deltree("Physics.grnbak")
  deltree("cars")
  os.remove("Physics.rbz")
  os.remove("Physics.rbz.grnbak")
  os.remove("Physics.grnbak")
  testhost.demo_game()
  fixture_write("Physics\\own.lsp", "the player's")
  global.settings.cars.restore = "true"
end

-- Runs `f` with the global `name` standing in for a call that fails when its
-- path argument holds `part`.
local function failing(name, part, failure, f)
  local real = _G[name]
  _G[name] = function(...)
    for _, a in ipairs({ ... }) do
      if type(a) == "string" and string.find(a, part, 1, true) then
        return failure()
      end
    end
    return real(...)
  end
  local good, err = pcall(f)
  _G[name] = real
  assert(good, err)
end

test("an install whose backup cannot be made changes none of the host's files", function()
  for _, c in ipairs({
    { "the archive's copy", "CopyFile", "Physics.rbz.grnbak", function() return 0 end },
    { "the folder's copy", "copy_dir", "Physics.grnbak", function() return false, "Physics.grnbak" end },
    { "the car list's copy", "CopyFile", "cars.ini.grnbak", function() return 0 end },
    { "the model folder's copy", "copy_dir", "LANCER_EVO_VII.grnbak", function() return false, "LANCER_EVO_VII" end },
  }) do
    fresh_game()
    local original = host_state()
    serve_packages({}, true)
    _error_str = ""
    failing(c[2], c[3], c[4], function()
      eq(cars:install(3, 5), false, c[1])
    end)
    eq(host_state(), original, c[1] .. ": the host's files")
    ok(_error_str ~= "", c[1] .. ": the player is told")
    -- No half backup is taken for the original: once backups can be made,
    -- an install and a restore give the host back what it had.
    eq(cars:install(3, 5), true, c[1] .. ": later")
    eq(global:restore(), true, c[1] .. ": restored")
    eq(host_state(), original, c[1] .. ": the host's own again")
  end
end)

test("an install that fails midway changes none of the host's files", function()
  for _, c in ipairs({
    { "the archive cannot be packed", "pack_folder", "Physics.rbz", function() return false end },
    { "the car list cannot be written", "save_text", "cars.ini", function() return nil, "disk full" end },
    { "a prepared file cannot be moved into place", "os_rename", "cars\\cars.ini.grnnew",
      function() return nil, "denied" end },
    { "the model's prepared folder cannot be moved into place", "os_rename", "Cars\\LANCER_EVO_VII.grnnew",
      function() return nil, "denied" end },
    { "the car list has no section for the slot", nil },
  }) do
    fresh_game()
    if c[2] == nil then
      fixture_write("cars\\cars.ini", "[Car00]\nCarName=\"Citroen Xsara\"\n; comment\n")
    end
    physics:install()
    serve_packages({}, true)
    local before = host_state()
    _error_str = ""
    local function install()
      eq(cars:install(3, 5), false, c[1])
    end
    if c[2] == "os_rename" then
      local real = os.rename
      os.rename = function(from, to)
        if from == c[3] then
          return c[4]()
        end
        return real(from, to)
      end
      local good, err = pcall(install)
      os.rename = real
      assert(good, err)
    elseif c[2] then
      failing(c[2], c[3], c[4], install)
    else
      install()
    end
    eq(host_state(), before, c[1] .. ": the host's files")
    ok(_error_str ~= "", c[1] .. ": the player is told")
    eq(cars:get_hash(5) == cars[3].hash, false, c[1] .. ": the car is not in the slot")
    eq(carmodels:check_hash(3), false, c[1] .. ": the model's folder is the player's")
    for _, p in ipairs({ "Physics.grnnew", "Physics.rbz.grnnew", "cars\\cars.ini.grnnew", "Physics.grnold",
      "Cars\\LANCER_EVO_VII.grnnew", "Cars\\LANCER_EVO_VII.grnold" }) do
      eq(is_file(p) or is_dir(p), false, c[1] .. ": nothing left beside: " .. p)
    end
  end
end)

test("a model install alone that fails midway changes none of the model's files", function()
  for _, c in ipairs({
    { "the car list cannot be written", "save_text", "cars.ini", function() return nil, "disk full" end },
    { "the model's folder cannot be backed up", "copy_dir", "LANCER_EVO_VII.grnbak", function() return false end },
  }) do
    fresh_game()
    serve_packages({}, true)
    local before = host_state()
    _error_str = ""
    failing(c[2], c[3], c[4], function()
      eq(carmodels:install(3, 5), false, c[1])
    end)
    eq(host_state(), before, c[1] .. ": the host's files")
    ok(_error_str ~= "", c[1] .. ": the player is told")
    eq(is_dir("Cars\\LANCER_EVO_VII.grnnew"), false, c[1] .. ": nothing prepared is left")
  end
end)

-- Stands in for the game stopping at the call of `name` whose path holds
-- `part`: the call raises, nothing after it runs.
local function stopping(name, part, f)
  local real = name == "os_rename" and os.rename or _G[name]
  local function stand_in(...)
    for _, a in ipairs({ ... }) do
      if type(a) == "string" and string.find(a, part, 1, true) then
        error("the game stopped")
      end
    end
    return real(...)
  end
  if name == "os_rename" then
    os.rename = stand_in
  else
    _G[name] = stand_in
  end
  local good = pcall(f)
  if name == "os_rename" then
    os.rename = real
  else
    _G[name] = real
  end
  return good
end

test("an install the game stopped in changes the model with the rest at the next start, or nothing", function()
  for _, c in ipairs({
    { "before the change is journalled", "save_text", "cars.ini.grnnew", changed = false },
    { "once the model's folder has moved", "os_rename", "cars\\cars.ini", changed = true },
  }) do
    fresh_game()
    serve_packages({}, true)
    physics:install()
    local before = host_state()
    eq(stopping(c[2], c[3], function() cars:install(3, 5) end), false, c[1] .. ": stopped")
    global.settings.cars.restore = "false"
    global:restore()
    if c.changed then
      eq(cars:get_hash(5), cars[3].hash, c[1] .. ": the car is in the slot")
      eq(car05(), CAR05_LANCER, c[1] .. ": the car list points at the model")
      eq(carmodels:check_hash(3), true, c[1] .. ": the model is the service's")
      ok(fixture_read("Cars\\LANCER_EVO_VII\\Textures\\Lancer_Evo_VII.dds"), c[1] .. ": all of it")
    else
      eq(host_state(), before, c[1] .. ": every host file as it was, the model's too")
    end
    for _, p in ipairs({ "Cars\\LANCER_EVO_VII.grnnew", "Cars\\LANCER_EVO_VII.grnold", "grndata\\hostfiles.grnjob" }) do
      eq(is_file(p) or is_dir(p), false, c[1] .. ": nothing left beside: " .. p)
    end
  end
end)

test("a restore gives back the model files the player had, or no folder where there was none", function()
  local function fetched_by_the_car_manager()
    eq(carmodels:download(3), true, "fetched")
    eq(carmodels:download(1), true, "fetched")
  end
  local function installed()
    physics:install()
    eq(cars:install(3, 5), true, "installed")
    eq(cars:install(1, 5), true, "a second install")
  end
  for _, c in ipairs({
    { "the stock model and a file of the player's", installed,
      function() fixture_write("Cars\\LANCER_EVO_VII\\mine.txt", "the player's") end },
    { "no folder of the model", installed, function() deltree("Cars\\LANCER_EVO_VII") end },
    { "a model the car manager fetched", fetched_by_the_car_manager, function() end },
  }) do
    fresh_game()
    c[3]()
    local original = host_state()
    serve_packages({}, true)
    c[2]()
    eq(carmodels:check_hash(3), true, c[1] .. ": the service's model")
    eq(carmodels:check_hash(1), true, c[1] .. ": the other model")
    global.settings.cars.restore = "false"
    global:restore()
    eq(carmodels:check_hash(3), true, c[1] .. ": restore off keeps the service's model")
    global.settings.cars.restore = "true"
    eq(global:restore(), true, c[1] .. ": restored")
    eq(host_state(), original, c[1] .. ": the host's own files")
    for _, p in ipairs({ "Cars\\LANCER_EVO_VII.grnbak", "Cars\\ACCENT.grnbak" }) do
      eq(is_file(p) or is_dir(p), false, c[1] .. ": the backup is gone once back: " .. p)
    end
  end
end)

test("a restore that cannot put the folder back keeps every backup and is made whole at the next start", function()
  fresh_game()
  local original = host_state()
  serve_packages({}, true)
  physics:install()
  eq(cars:install(3, 5), true)
  local installed = host_state()
  _error_str = ""
  failing("copy_dir", "Physics.grnbak", function() return false, "Physics.grnbak" end, function()
    eq(global:restore(), false, "the restore failed")
  end)
  ok(_error_str ~= "", "the player is told")
  eq(host_state(), installed, "the host's files are the installed ones, whole")
  eq(is_file("Physics.rbz.grnbak"), true, "the archive's backup stays")
  -- The next start: the player's physics folder comes back.
  eq(global:restore(), true, "restored")
  eq(host_state(), original)
  eq(is_dir("Physics.grnbak") or is_file("Physics.grnbak") or is_file("Physics.rbz.grnbak"), false, "backups gone")
  -- A later install backs up the host's own files again, not an installed state.
  eq(cars:install(3, 5), true)
  eq(global:restore(), true)
  eq(host_state(), original, "after the next install and restore")
end)

test("a change the game stopped in is finished at the next start", function()
  fresh_game()
  serve_packages({}, true)
  physics:install()
  eq(cars:install(3, 5), true)
  local installed = host_state()
  -- The second install stops after its first host path has changed: the
  -- old folder beside it, the archive and the car list still prepared.
  local real = os.rename
  os.rename = function(from, to)
    if from == "Physics.rbz" then
      error("the game stopped")
    end
    return real(from, to)
  end
  local stopped = pcall(cars.install, cars, 1, 5)
  os.rename = real
  eq(stopped, false, "stopped in the middle")
  ok(is_file("grndata\\hostfiles.grnjob"), "the change is journalled")
  ok(repr(host_state()) ~= repr(installed), "half made")
  global.settings.cars.restore = "false"
  eq(global:restore(), nil, "a start with restore off")
  eq(cars:get_hash(5), cars[1].hash, "the change is finished: car 1 from the folder")
  local folder = host_state().folder
  deltree("Physics")
  eq(cars:get_hash(5), cars[1].hash, "and from the archive")
  ok(string.find(readini("cars\\cars.ini").Car05.FileName, "ACCENT", 1, true), "and the car list")
  ok(type(folder) == "table" and folder["own.lsp"] == nil, "the folder is the staging folder's")
  for _, p in ipairs({ "Physics.grnnew", "Physics.rbz.grnnew", "cars\\cars.ini.grnnew", "Physics.grnold",
    "Physics.rbz.grnold", "grndata\\hostfiles.grnjob" }) do
    eq(is_file(p) or is_dir(p), false, "nothing left beside: " .. p)
  end
end)

test("a backup's copy the game stopped in is gone after the next start, and the backup is made whole", function()
  fresh_game()
  serve_packages({}, true)
  physics:install()
  -- The copies run beside the game's frames: the game can stop between a
  -- backup's copy and its move into place.
  for _, p in ipairs({ "cars\\cars.ini.grnbak.grntmp", "Physics.rbz.grnbak.grntmp" }) do
    local f = assert(io.open(p, "wb"))
    f:write("half")
    f:close()
  end
  global.settings.cars.restore = "false"
  global:restore()
  for _, p in ipairs({ "cars\\cars.ini.grnbak.grntmp", "Physics.rbz.grnbak.grntmp" }) do
    eq(is_file(p), false, "left after the start: " .. p)
  end
  local car_list = read_file("cars\\cars.ini")
  eq(cars:install(3, 5), true)
  eq(read_file("cars\\cars.ini.grnbak"), car_list, "the car list's backup is the host's own")
end)

test("a stage start keeps the player's physics folder until it is backed up, and a restore gives it back", function()
  fresh_game()
  local original = host_state()
  serve_packages({ [car_url("m_lancer")] = false }, true)
  global:prestart(1, 3, 0, 0, 0, false)
  eq(host_state(), original, "a start whose car cannot be had changes nothing")
  serve_packages({}, true)
  global:prestart(1, 3, 0, 0, 0, false)
  eq(cars:get_hash(5), cars[3].hash, "the car is in the slot")
  eq(fixture_read("Physics\\own.lsp"), nil, "the folder holds what the start drives with")
  eq(global:restore(), true)
  eq(host_state(), original, "the player's folder is back")
end)

test("a read-only file in the host's folder does not hold the install back; the restore gives it back", function()
  fresh_game()
  fixture_write("Physics\\s_i2003\\common.lsp", "read-only")
  testhost.set_read_only("Physics\\s_i2003\\common.lsp", true)
  local original = host_state()
  serve_packages({}, true)
  physics:install()
  eq(cars:install(3, 5), true, _error_str)
  eq(cars:get_hash(5), cars[3].hash, "the car is in the slot")
  eq(global:restore(), true)
  eq(host_state(), original)
end)

test("a restore stopped halfway through deleting a model's backup gives the host its own model at the next start", function()
  fresh_game()
  local original = host_state()
  serve_packages({}, true)
  physics:install()
  eq(cars:install(3, 5), true)
  -- The game stops in the delete of the backup, a file of it gone already.
  local real = deltree
  deltree = function(path)
    if string.find(path, "LANCER_EVO_VII.grnbak", 1, true) then
      os.remove(path .. "\\Lancer_Evo_VII.sgc")
      error("the game stopped")
    end
    return real(path)
  end
  local stopped = pcall(global.restore, global)
  deltree = real
  eq(stopped, false, "stopped in the middle")
  global:restore()
  eq(host_state(), original, "the next start: the player's own files, the model's whole")
end)

test("a backup that appears while the install copies its own is kept, never written over", function()
  fresh_game()
  serve_packages({}, true)
  physics:install()
  local copy = CopyFile
  CopyFile = function(from, to, ...)
    local done = copy(from, to, ...)
    local backup = string.match(to, "^(.*%.grnbak)%.grntmp$")
    if backup then
      -- Another writer (a second game on the folder) while the copy ran
      -- beside the game's frames.
      local f = assert(io.open(backup, "wb"))
      f:write("made meanwhile")
      f:close()
    end
    return done
  end
  local result = cars:install(3, 5)
  CopyFile = copy
  eq(result, true, _error_str)
  for _, p in ipairs({ "Physics.rbz.grnbak", "cars\\cars.ini.grnbak" }) do
    eq(read_file(p), "made meanwhile", "not written over: " .. p)
    eq(is_file(p .. ".grntmp"), false, "nothing left beside: " .. p)
  end
end)
