-- The entries of the stage dialogs, in a practice-like dialog made of them:
-- how they find each other by name and what each one changes.

local function stage_dialog()
  global:readsettings()
  local dlg = gui:create({
    title = "Stage",
    controls = {
      controls.Back(),
      controls:PracticeStage(),
      controls:PracticeCar(),
      controls:DownloadCar(),
      controls:CarSlot(),
      controls:InstallCar(),
      controls:Tyre(),
      controls:Weather(),
      controls:Wetness(),
      controls:StageWear(),
      controls:PracticeDamage(),
      controls:PracticeSetup(),
      controls:EditSetup(),
    },
  })
  gui_stack:push(dlg)
  return dlg
end

test("the factories: names, labels, first values", function()
  local cases = {
    { "StageWear", "option3", "stagewear", "Stage wear:", 0 },
    { "Wetness", "option3", "wetness", "Wetness:", 0 },
    { "Weather", "option3", "weather", "Weather:", 0 },
    { "PracticeStage", "option3", "map", "Stage:", 20 },
    { "PracticeCar", "option3", "car", "Car:", 0 },
    { "Car", "option3", "car", "Car:", 0 },
    { "CarSlot", "option3", "slot", "Car slot:", 5 },
    { "Tyre", "option3", "tyre", "Tyre:", 0 },
    { "DownloadCar", "option", "download", "Download:" },
    { "InstallCar", nil, "install", "Install car" },
    { "TyreUseDamage", "check", "tyredam", "Keep tyre:" },
    { "PracticeDamage", "option", "damage", "Damage:" },
    { "Setup", "option", "setup", "Setup:" },
    { "PracticeSetup", "option", "setup", "Setup:" },
    { "EditSetup", nil, "editset", "Edit setup" },
  }
  for _, c in ipairs(cases) do
    local d = controls[c[1]](controls)
    eq({ d.type, d.name, d.txt, d.id }, { c[2], c[3], c[4], c[5] }, c[1])
    ok(controls[c[1]](controls) ~= d, c[1] .. " gives a fresh definition")
  end
  eq(controls.Back().txt, "Back", "Back as a plain function")
  eq(controls:BackMute().txt, "Back", "BackMute as a method")
  eq(controls:TyreUseDamage().val, "false", "Keep tyre starts off")
end)

test("a stage without rain greys weather and wetness; a never-wet stage greys wetness", function()
  testhost.demo_game()
  local dlg = stage_dialog()
  for _, c in ipairs({
    -- stage, weather enabled, wetness enabled, tyre
    { 32, false, false, 3 },  -- Greenhills: no rain
    { 10, true, false, 6 },   -- Kaihuavaara: never wet, snow tyres
    { 41, true, true, 0 },    -- Cote D'Arbroz: tarmac
  }) do
    dlg.weather:reset(2, dlg)
    dlg.wetness:reset(2, dlg)
    dlg.map:reset(c[1], dlg)
    eq({ dlg.weather.enabled, dlg.wetness.enabled, dlg.tyre.id }, { c[2], c[3], c[4] }, "stage " .. c[1])
    if not c[2] then
      eq({ dlg.weather.id, dlg.weather.val }, { 0, "Good" }, "weather reset on " .. c[1])
    end
    if not c[3] then
      eq({ dlg.wetness.id, dlg.wetness.val }, { 0, "Dry" }, "wetness reset on " .. c[1])
    end
  end
end)

test("the download entry says what of the car does not match", function()
  testhost.demo_game()
  local dlg = stage_dialog()
  local dl = dlg.download
  local function check(id)
    dl:check(id)
    settle()
  end
  check(3)
  eq({ dl.val, dl.enabled }, { "Physics and Model", true }, "nothing fetched")
  serve_packages({}, true)
  cars:download(3)
  check(3)
  eq({ dl.val, dl.enabled }, { "Model", true }, "physics fetched")
  carmodels:download(cars[3].carmodel_id)
  check(3)
  eq({ dl.val, dl.enabled }, { "", false }, "both match")
  deltree("grndata\\cars\\m_lancer")
  os.remove("grndata\\cars\\m_lancer.zip")
  check(3)
  eq({ dl.val, dl.enabled }, { "Physics", true }, "model only")
end)

-- A check may unpack the car's package and digests its files: longer than a
-- key press may keep the game waiting.
test("the download entry checks in a worker; the last check asked answers", function()
  testhost.demo_game()
  serve_packages({}, true)
  for _, id in ipairs({ 0, 3 }) do
    cars:download(id)
    carmodels:download(cars[id].carmodel_id)
  end
  deltree("grndata\\cars\\m_lancer") -- its archive stays: the check unpacks it
  local dlg = stage_dialog()
  local dl = dlg.download
  settle()
  local car = focus(dlg, "car")
  eq(file_work_in_call(function()
    car:reset(3, dlg)
  end), 0, "nothing digested or unpacked inside the call")
  eq(dl.enabled, false, "disabled while the check runs")
  settle()
  eq({ dl.val, dl.enabled }, { "", false }, "car 3 matches once unpacked")
  ok(is_dir("grndata\\cars\\m_lancer"), "unpacked by the worker")

  -- Car 3 needs unpacking again, car 0 does not: the answer for 3 comes
  -- last but was not the last asked.
  deltree("grndata\\cars\\m_lancer")
  os.remove("Cars\\XSARA\\xsara.sgc")
  dl:check(3)
  dl:check(0)
  settle()
  eq({ dl.val, dl.enabled }, { "Model", true }, "the answer for car 0")
end)

test("Car slot steps with wrap, shows id and name, and sets the slot at once", function()
  local dlg = stage_dialog()
  local slot = focus(dlg, "slot")
  slot:reset(0, dlg)
  press("left")
  eq(slot.val, "7 (Impreza 2000)", "left from 0")
  eq(global.settings.cars.slot, 7, "setting")
  press("right")
  eq({ slot.val, global.settings.cars.slot }, { "0 (Xsara)", 0 }, "right from 7")
end)

test("the setup entry steps through the car's setups, wraps to default, and enables Edit setup", function()
  testhost.demo_game()
  -- Slot files as the host names them: a seven-character prefix ("5slot0_").
  os.remove("savedgames\\5slot_gravel.lsp")
  os.remove("savedgames\\5slot_snow.lsp")
  for _, name in ipairs({ "5slot.lsp", "5slot0_gravel.lsp", "5slot1_wet tarmac.lsp" }) do
    fixture_write("savedgames\\" .. name, "((\n))")
  end
  cars:findsetups()
  local dlg = stage_dialog()
  dlg.car:reset(5, dlg)
  local setup = focus(dlg, "setup")
  eq({ setup.val, dlg.editset.enabled }, { "default", false }, "a new car starts at default")
  local seen = {}
  for i = 1, 4 do
    press("right")
    seen[i] = { setup.val, setup.setup, dlg.editset.enabled }
  end
  eq(seen, {
    { "5slot", "5slot.lsp", true },
    { "gravel", "5slot0_gravel.lsp", true },
    { "wet tarmac", "5slot1_wet tarmac.lsp", true },
    { "default", "default", false },
  }, "right through the list and round; a name with nothing after the prefix shows whole")
  press("left")
  eq({ setup.val, setup.setup }, { "wet tarmac", "5slot1_wet tarmac.lsp" }, "left from default wraps to the last")
  setup:reset("mine.lsp", dlg)
  eq({ setup.val, setup.ind, dlg.editset.enabled }, { "mine.lsp", 0, true }, "reset by the chooser")
end)

-- A car the service added keeps its setups in "savedgames\<path>\": the entry
-- holds the name below "savedgames\" (what the editor and both stage starts
-- open and hash) and shows the file's name.
test("a setup of a car the service added shows, opens in the editor and names its file", function()
  testhost.demo_game()
  cars[8] = { name = "Service car", path = "n_car", carmodel_id = 0 }
  local text = fixture_read("savedgames\\5slot_gravel.lsp")
  fixture_write("savedgames\\n_car\\mine.lsp", text)
  local dlg = stage_dialog()
  dlg.map:reset(41, dlg)
  dlg.car:reset(8, dlg)
  local setup = focus(dlg, "setup")
  press("right")
  eq({ setup.val, setup.setup, dlg.editset.enabled }, { "mine", "n_car\\mine.lsp", true }, "shown and enabled")
  eq(fixture_read("savedgames\\" .. setup.setup), text, "the name leads to the file the stage start hashes")
  focus(dlg, "editset")
  press("select")
  eq(gui_stack.curr, editsetup_gui, "the editor opens")
  eq(rawget(editsetup_gui, "setup"), readlsp("savedgames\\n_car\\mine.lsp"), "with the setup read")
end)

test("selecting entries opens the choosers and the editor with what they need", function()
  testhost.demo_game()
  local dlg = stage_dialog()
  dlg.map:reset(41, dlg)
  dlg.car:reset(5, dlg)
  dlg.setup:reset("5slot_gravel.lsp", dlg)
  for _, c in ipairs({ { "map", stages_gui }, { "car", cars_gui }, { "setup", setup_gui } }) do
    focus(dlg, c[1])
    press("select")
    ok(gui_stack.curr == c[2], c[1] .. " opens its chooser, not " .. tostring(rawget(gui_stack.curr, "title")))
    local ref = rawget(c[2], "ref")
    ok(ref.ctrl == dlg[c[1]] and ref.gui == dlg, c[1] .. " reference")
    gui_stack:pop_mute()
  end
  local entered
  local real = editsetup_gui.onenter
  editsetup_gui.onenter = function(self, msg) entered = msg end
  focus(dlg, "editset")
  press("select")
  editsetup_gui.onenter = real
  eq(entered, { setupname = "5slot_gravel.lsp", car = 5, stageid = 41 }, "editor message")
end)

test("damage toggles between Realistic and Reduced", function()
  local d = controls:PracticeDamage()
  d:leftright()
  eq({ d.damage, d.val }, { 2, "Reduced" }, "once")
  d:leftright()
  eq({ d.damage, d.val }, { 3, "Realistic" }, "twice")
end)

test("Install car tells the player how the install went", function()
  testhost.demo_game()
  local served = {}
  waitDownload = function(url)
    local body = served[url]
    if body == nil then
      body = testhost.demo_package(string.sub(url, #"plugin/data/" + 1))
    end
    if not body then
      return NET_ERROR, ""
    end
    return NET_DONE, body
  end
  local dlg = stage_dialog()
  dlg.car:reset(3, dlg)
  dlg.slot:reset(5, dlg)
  settle()
  local function install()
    _error_str = ""
    focus(dlg, "install")
    press("select")
    settle()
    return _error_str
  end
  served["plugin/data/physics/cars/m_lancer.zip"] = false
  eq(install(), "The car could not be installed: its files could not be fetched or do not match.", "not fetched")
  served = {}
  fixture_write("grndata\\Physics\\s_i2003\\stale.lsp", "read-only")
  testhost.set_read_only("grndata\\Physics\\s_i2003\\stale.lsp", true)
  eq(install(), "grndata\\Physics\\s_i2003\\stale.lsp could not be replaced; the car is not installed",
    "the install's own line")
  testhost.set_read_only("grndata\\Physics\\s_i2003\\stale.lsp", false)
  eq(install(), "Car installed into slot 5 (Impreza 2003).", "installed")
  eq(cars:get_hash(5), cars[3].hash, "and it is")
end)
