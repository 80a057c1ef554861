-- The setup chooser, the setup editor and its pages, the parameter control,
-- and finding a setup by digest. The demo game's saved setups and the
-- reference service's car packages (with their limits files) are the fixtures.

local FALSTONE, IMPREZA = 21, 5 -- a gravel stage; the car whose package is unpacked

-- The demo game with the car's package unpacked below grndata\cars\.
local function game_with_car()
  testhost.demo_game()
  serve_packages({}, true)
  cars:download(IMPREZA)
  ok(is_file("grndata\\cars\\s_i2003\\r_gravel.lsp"), "limits file unpacked")
end

local function open_editor(setupname, stage)
  gui_stack:push(editsetup_gui, { setupname = setupname, car = IMPREZA, stageid = stage or FALSTONE })
end

local function shown_after(label)
  local t = screen_texts()
  for i, s in ipairs(t) do
    if s == label then
      return t[i + 1]
    end
  end
end

test("stepping clamps at max and min; map points at 1 and 0", function()
  for _, c in ipairs({
    -- val, step, min, max, presses, expected
    { 0.95, 0.1, 0, 1, { "right" }, 1 },
    { 0.95, 0.1, 0, 1, { "right", "right" }, 1 },
    { 0.05, 0.1, 0, 1, { "left" }, 0 },
    { 0.2, 0.1, 0.2, 1, { "left", "left" }, 0.2 },
    { 0.975, 0.05, 0, 1, { "right" }, 1 },
    { 0.02, 0.05, 0, 1, { "left" }, 0 },
    { 300, 50, 0, 1500, { "right", "right", "left" }, 350 },
  }) do
    local section = { x = c[1] }
    local ctrl = { val = c[1], step = c[2], min = c[3], max = c[4], param = "x", ref = section }
    for _, key in ipairs(c[5]) do
      eq(paramleftright(ctrl, nil, key == "left", key == "right"), true, "keeps the focus")
    end
    eq(ctrl.val, c[6], repr(c))
    eq(section.x, c[6], "stored in the section")
  end
end)

test("missing limits give step 1, max 1, min 0; names are mapped to their limits", function()
  local setup = { Car = { MaxSteeringLock = 0.5 }, WheelLF = { StrutPlatformHeight = 0.1 },
    WheelRF = { StrutPlatformHeight = 0.1 } }
  local c = setupctrl("MaxSteeringLock", "Car", "MaxSteeringLock")
  paraminit(c, setup, { CarOptions = {} })
  eq({ c.val, c.step, c.max, c.min, c.basefull }, { 0.5, 1, 1, 0, "Car" }, "defaults")
  paraminit(c, setup, { CarOptions = { MaxSteeringLockRangeMax = "0.6", MaxSteeringLockRangeMin = 0.3,
    MaxSteeringLockRangeStep = 0.01 } })
  eq({ c.step, c.max, c.min }, { 0.01, 0.6, 0.3 }, "limits read under the mapped name")

  local w = setupctrl("PlatformHeight", "Wheel", "StrutPlatformHeight", "F")
  paraminit(w, setup, { WheelOptionsLF = { PlatformHeightStep = 0.005 } })
  eq({ w.basefull, w.refleft, w.refright, w.step }, { "WheelLF", setup.WheelLF, setup.WheelRF, 0.005 }, "paired")

  local d = setupctrldiff("FrontDiffThrottle_03")
  paraminitdiff(d, { VehicleControlUnit = { FrontDiffThrottle_03 = 0.4 } })
  eq({ d.val, d.min, d.max, d.step }, { 0.4, 0, 1, 0.05 }, "map point without limits")

  -- Without a value nothing is kept; without limits the value is kept but
  -- has no step.
  for _, bad in ipairs({
    { {}, { CarOptions = {} }, "no section Car", nil },
    { { Car = {} }, { CarOptions = {} }, "no number MaxSteeringLock", nil },
    { setup, {}, "no section CarOptions", 0.5 },
  }) do
    raises(function() paraminit(c, bad[1], bad[2]) end, bad[3])
    eq({ c.val, c.step }, { bad[4], nil }, "after: " .. bad[3])
  end
end)

test("find: null reads nothing, an unknown digest is default, a known one names its file", function()
  testhost.demo_game()
  local hashed = 0
  local real = hashfile
  hashfile = function(path)
    hashed = hashed + 1
    return real(path)
  end
  eq(setups.find("null"), "default", "null")
  eq(hashed, 0, "no file read for null")
  eq(setups.find(string.rep("0", 32)), "default", "unknown digest")
  ok(hashed > 0, "files hashed")
  eq(setups.find(real("savedgames\\5slot_snow.lsp")), "5slot_snow.lsp", "known digest")
  hashfile = real
end)

test("the chooser lists default once, first; picking resets the asking entry", function()
  testhost.demo_game()
  local picked
  local asking = { reset = function(self, name, dlg) picked = { name, dlg } end }
  local stage_dialog = { title = "the asking dialog" }
  gui_stack:push(setup_gui, { ctrl = asking, gui = stage_dialog })
  focus(setup_gui, "Back")
  press("select")
  ok(gui_stack.curr ~= setup_gui, "Back leaves")
  gui_stack:push(setup_gui, { ctrl = asking, gui = stage_dialog })
  local list = setup_gui.controls[2]
  eq(list.list[1].n, "default", "first entry")
  local defaults = 0
  for _, e in ipairs(list.list) do
    if e.n == "default" then
      defaults = defaults + 1
    end
  end
  eq(defaults, 1, "default once")
  focus(setup_gui, "Back")
  press("down")
  press("down")
  press("select")
  eq(picked[1], list.list[2].n, "second entry picked")
  ok(picked[2] == stage_dialog, "handed to the asking dialog itself")
  ok(gui_stack.curr ~= setup_gui, "chooser left")
end)

test("the editor shows the setup within the car's gravel limits and saves it whole", function()
  game_with_car()
  open_editor("5slot_gravel.lsp")
  eq(gui_stack.curr, editsetup_gui, "editor current")
  eq(_error_str, "", "no error")
  eq(editsetup_gui.controls[2].txt, "5slot_gravel", "name without .lsp")
  local setup = readlsp("savedgames\\5slot_gravel.lsp")
  eq(shown_after("MaxSteeringLock"), string.format("%.3f", setup.Car.MaxSteeringLock), "value shown")
  local steer = focus(editsetup_gui, "MaxSteeringLock")
  eq({ steer.min, steer.max, steer.step }, { 0.35, 0.6, 0.01 }, "gravel limits")
  press("right")
  local stepped = math.min(setup.Car.MaxSteeringLock + 0.01, 0.6)
  eq(steer.val, stepped, "stepped")

  -- Front suspension: one step of PlatformHeight sets both front wheels.
  focus(editsetup_gui, "Front suspension...")
  press("select")
  eq(gui_stack.curr, frontsusp_gui, "suspension page")
  local ph = focus(frontsusp_gui, "PlatformHeight")
  local tree = rawget(editsetup_gui, "setup")
  local height = tree.WheelLF.StrutPlatformHeight
  eq({ ph.min, ph.max, ph.step }, { 0.05, 0.2, 0.005 }, "platform height limits")
  ok(height + 0.005 <= 0.2, "room for a step: " .. tostring(height))
  press("right")
  eq(ph.val, height + 0.005, "stepped once")
  eq(tree.WheelLF.StrutPlatformHeight, height + 0.005, "left front")
  eq(tree.WheelRF.StrutPlatformHeight, height + 0.005, "right front")
  eq(shown_after("PlatformHeight"), string.format("%.3f", ph.val), "three decimals")
  testhost.escape()
  eq(gui_stack.curr, editsetup_gui, "escape returns like Back")

  -- A map point, through the maps page.
  focus(editsetup_gui, "Diff maps...")
  press("select")
  focus(diffmaps_gui, "Rear brake map...")
  press("select")
  eq(gui_stack.curr, diff_r_b_gui, "map page")
  local point = focus(diff_r_b_gui, "RearDiffBrake_10")
  local brake = tree.VehicleControlUnit.RearDiffBrake_10
  ok(brake - 0.05 >= 0, "room for a step: " .. tostring(brake))
  press("left")
  eq(point.val, brake - 0.05, "stepped once")
  eq(tree.VehicleControlUnit.RearDiffBrake_10, brake - 0.05, "map point stored")
  focus(diff_r_b_gui, "Back")
  press("select")
  focus(diffmaps_gui, "Back")
  press("select")
  eq(gui_stack.curr, editsetup_gui, "back in the editor")

  local before = fixture_read("savedgames\\5slot_gravel.lsp")
  editsetup_gui.controls[2].txt = "mine"
  focus(editsetup_gui, "Save")
  press("select")
  eq(_error_str, "Setup saved.", "saved")
  eq(fixture_read("savedgames\\5slot_gravel.lsp"), before, "the original untouched")
  eq(readlsp("savedgames\\mine.lsp"), tree, "the edited tree saved")
  eq(fixture_read("savedgames\\mine.lsp.grntmp"), nil, "no temporary file")
end)

test("Save refuses a read-only file and names that leave the folder; nothing is written", function()
  game_with_car()
  fixture_write("savedgames\\ro.lsp", "old")
  testhost.set_read_only("savedgames\\ro.lsp", true)
  open_editor("5slot_gravel.lsp")
  for _, c in ipairs({
    { "ro", "savedgames\\ro.lsp", "old" },
    { "..\\up", "up.lsp", nil },
    { "a/b", "savedgames\\a\\b.lsp", nil },
  }) do
    editsetup_gui.controls[2].txt = c[1]
    focus(editsetup_gui, "Save")
    press("select")
    ok(string.find(_error_str, "^Setup not saved: "), c[1] .. ": " .. _error_str)
    eq(fixture_read(c[2]), c[3], c[1] .. ": file")
  end
  testhost.set_read_only("savedgames\\ro.lsp", false)
end)

test("names Windows refuses are a message to the player, not a logged error; others save", function()
  game_with_car()
  open_editor("5slot_gravel.lsp")
  local function save(name)
    _error_str = ""
    editsetup_gui.controls[2].txt = name
    focus(editsetup_gui, "Save")
    press("select")
  end
  -- Listed, never opened: on Windows "savedgames\CON.lsp" is the console.
  local function saved()
    local names = listfiles("savedgames\\*.*")
    table.sort(names)
    return names
  end
  local before = saved()
  for _, name in ipairs({
    "CON", "con", "Prn", "AUX", "nul", "COM1", "com9", "LPT1", "lpt9", "COM0", "lpt0", "COM\185", "LPT\179",
    "CON.txt", "nul.tar.gz", "Aux .x", "mine.", "mine ", "a\\b", "a|b", "x..y", "tab\tname", "\31",
  }) do
    save(name)
    ok(string.find(_error_str, "^Setup not saved: "), repr(name) .. ": " .. _error_str)
    eq(stringtrimlen(_error_str, 620), _error_str, repr(name) .. ": the message fits its line")
  end
  eq(saved(), before, "nothing written")
  eq(read_file("grndata\\error.log"), nil, "nothing logged")
  for _, name in ipairs({ "CONSOLE", "COM10", "LPT", "xCON", "con_fast", "my.setup", "a b" }) do
    save(name)
    eq(_error_str, "Setup saved.", name)
    ok(fixture_read("savedgames\\" .. name .. ".lsp") ~= nil, name .. ": written")
  end
end)

test("each refused setup name says why in a line that fits, and writes nothing", function()
  game_with_car()
  open_editor("5slot_gravel.lsp")
  local before = listfiles("savedgames\\*.*")
  table.sort(before)
  for _, c in ipairs({
    { "", "empty" },
    { "   ", "empty" },
    { "a|b", '"|"' },
    { "tab\tname", "control character" },
    { "x..y", '".."' },
    { "CON", "CON" },
    { "lpt1.x", "lpt1" },
    { "mine.", "end in" },
    { "mine ", "end in" },
  }) do
    _error_str = ""
    editsetup_gui.controls[2].txt = c[1]
    focus(editsetup_gui, "Save")
    press("select")
    ok(string.find(_error_str, "^Setup not saved: "), repr(c[1]) .. ": " .. _error_str)
    ok(string.find(_error_str, c[2], 1, true), repr(c[1]) .. ": names why: " .. _error_str)
    eq(stringtrimlen(_error_str, 620), _error_str, repr(c[1]) .. ": the message fits its line")
  end
  local after = listfiles("savedgames\\*.*")
  table.sort(after)
  eq(after, before, "nothing written, no \".lsp\" among them")
  eq(read_file("grndata\\error.log"), nil, "nothing logged")
end)

test("a setup name typed with the code page's letters is saved under exactly that name", function()
  game_with_car()
  open_editor("5slot_gravel.lsp")
  local edit = focus(editsetup_gui, "setupname")
  edit.txt = ""
  local typed = "S\228\228t\246_\197\214x"
  for i = 1, #typed do
    type_char(string.byte(typed, i))
  end
  testhost.back()
  type_char(8)
  focus(editsetup_gui, "Save")
  press("select")
  eq(_error_str, "Setup saved.")
  ok(fixture_read("savedgames\\S\228\228t\246_\197\214.lsp") ~= nil, "saved as typed")
  eq(readlsp("savedgames\\S\228\228t\246_\197\214.lsp"), rawget(editsetup_gui, "setup"), "the tree")
end)

test("a missing limits file or section: reported, the rest shown, Back leaves", function()
  game_with_car()
  fixture_write("savedgames\\partial.lsp", "((Setup\nCar (Car\n\tMaxSteeringLock\tword\n\tFrontRollBarStiffness\t9000\n)\n))")
  local below = gui_stack.curr
  for _, c in ipairs({
    { "5slot_gravel.lsp", 71, nil, "r_gravel" },  -- Rally School is gravel: everything there
    { "5slot_gravel.lsp", 41, "r_tarmac.lsp", "r_tarmac.lsp" },
    { "partial.lsp", FALSTONE, nil, "no section Drive" },
  }) do
    if c[3] then
      os.remove("grndata\\cars\\s_i2003\\" .. c[3])
    end
    _error_str = ""
    open_editor(c[1], c[2])
    eq(gui_stack.curr, editsetup_gui, c[1] .. " current")
    if c[3] or c[1] == "partial.lsp" then
      ok(string.find(_error_str, c[4], 1, true), "reported: " .. _error_str)
    else
      eq(_error_str, "", "nothing to report")
    end
    focus(editsetup_gui, "Back")
    press("select")
    eq(gui_stack.curr, below, "Back leaves")
  end
  -- What could be read is still shown: the roll bar, not the word; without
  -- limits the values show but do not step.
  open_editor("partial.lsp")
  eq(shown_after("FrontRollBarStiffness"), "9000.000", "readable value")
  eq(shown_after("MaxSteeringLock"), "", "unreadable value shows nothing")
  focus(editsetup_gui, "MaxSteeringLock")
  press("right")
  eq(rawget(editsetup_gui, "setup").Car.MaxSteeringLock, nil, "nothing stepped")
  open_editor("5slot_gravel.lsp", 41)
  local setup = readlsp("savedgames\\5slot_gravel.lsp")
  eq(shown_after("MaxSteeringLock"), string.format("%.3f", setup.Car.MaxSteeringLock), "shown without limits")
  local steer = focus(editsetup_gui, "MaxSteeringLock")
  press("right")
  eq(steer.val, setup.Car.MaxSteeringLock, "not stepped without limits")
end)

test("bad setup files reach _ALERT as errors; the editor stays usable", function()
  game_with_car()
  for _, text in ipairs({ "((S x \"open", "", "\0\1\2\255", string.rep("(", 10000), "((S x))" }) do
    fixture_write("savedgames\\bad.lsp", text)
    _error_str = ""
    open_editor("bad.lsp")
    eq(gui_stack.curr, editsetup_gui, "current")
    ok(string.find(_error_str, "bad.lsp", 1, true), "reported: " .. _error_str)
    draw_frame()
    testhost.escape()
  end
end)
