-- The stage catalogue, its methods and the stage chooser. Track files and the
-- track list come from the demo game folder or from small fixtures.

test("surfaces by default tyre; an unknown id is gravel in lower case", function()
  for _, c in ipairs({
    { 41, "Tarmac", "tarmac" },
    { 10, "Snow", "snow" },
    { 20, "Gravel", "gravel" },
    { 71, "Gravel", "gravel" },
    { "46", "Tarmac", "tarmac" },
    { 99, "gravel", "gravel" },
    { "path", "gravel", "gravel" },
    { nil, "gravel", "gravel" },
  }) do
    eq(stages:get_surface(c[1]), c[2], "get_surface " .. tostring(c[1]))
    eq(stages:getsurface(c[1]), c[3], "getsurface " .. tostring(c[1]))
  end
end)

test("check_ini wants the map's own track in double quotes", function()
  for _, c in ipairs({
    { "[Map20]\nTrackName=\"Maps\\track-20\"\n", true },
    { "[Map20]\nTrackName = \"Maps\\track-20\"\r\nStageName=x\r\n", true },
    { "[Map20]\nTrackName=Maps\\track-20\n", false },
    { "[Map20]\nTrackName=\"Maps\\track-21\"\n", false },
    { "[Map20]\nTrackName=\"Maps\\track-20x\"\n", false },
    { "[Map21]\nTrackName=\"Maps\\track-20\"\n", false },
    { "[Map20]\nParticleFX=\"Maps\\track-20\"\n", false },
  }) do
    fixture_write("Maps\\Tracks.ini", c[1])
    eq(stages:check_ini(20), c[2], c[1])
  end
  os.remove("Maps\\Tracks.ini")
  eq(stages:check_ini(20), false, "no track list")
end)

test("the demo game's tracks match their digests; a changed file does not", function()
  testhost.demo_game()
  local n = 0
  for id = stages.min, stages.max do
    if stages[id] then
      n = n + 1
      ok(string.match(stages[id].hash, "^%x+$") and #stages[id].hash == 32, "digest of " .. id)
      eq(stages:get_hash(id), stages[id].hash, "get_hash " .. id)
      eq(stages:check_ini(id), true, "check_ini " .. id)
    end
  end
  eq(n, 37, "stages")
  eq(stages:get_hash(99), hashstring(""), "unknown stage")

  -- Any one file of a stage counts, the last of three as well as the first.
  for _, name in ipairs({ "track-54_O.mat", "track-54_E.mat" }) do
    local path = "Maps\\" .. name
    local good = fixture_read(path)
    fixture_write(path, good .. "\0")
    ok(stages:get_hash(54) ~= stages[54].hash, name .. " changed")
    os.remove(path)
    ok(stages:get_hash(54) ~= stages[54].hash, name .. " missing")
    fixture_write(path, good)
    eq(stages:get_hash(54), stages[54].hash, name .. " restored")
  end
end)

local function option_dialog(values, id)
  local dlg = gui:create({ controls = { { type = "option3", name = "choice", values = values } } })
  gui_stack:push(dlg)
  dlg.choice:reset(id, dlg)
  return dlg
end

test("stepping a choice follows the ids in order, skipping gaps and wrapping", function()
  for _, c in ipairs({
    { stages, 36, "right", 41, "NewBobs" },
    { stages, 71, "right", 10, "Kaihuavaara" },
    { stages, 10, "left", 71, "Rally School Stage" },
    { stages, 15, "right", 20, "Harwood Forest" },
    { weather_types, 0, "right", 2, "Bad" },
    { weather_types, 2, "right", 0, "Good" },
    { weather_types, 0, "left", 2, "Bad" },
    { tyres, 6, "right", 0, "Tarmac Dry" },
    { damage_levels, 3, "right", 0, "Off" },
    { stagewear, 0, "left", 2, "Worn" },
  }) do
    local dlg = option_dialog(c[1], c[2])
    press(c[3])
    local what = tostring(c[2]) .. " " .. c[3]
    eq(dlg.choice.id, c[4], what)
    if c[1] ~= stages then
      eq(dlg.choice.val, c[5], what)
    end
    eq(dlg.choice.box, c[1][c[4]].box, what .. " box")
  end
  -- The stage's own name shows for the stage it stepped to.
  local dlg = option_dialog(stages, 36)
  press("right")
  eq(dlg.choice.val, "Cote D'Arbroz")
end)

test("build_stagegrouplist keeps the given order and skips unknown groups", function()
  local all = build_stagegrouplist(getstagegroups())
  local names = {}
  local seen = {}
  for i, g in ipairs(all) do
    names[i] = g.name
    for _, s in ipairs(g.list) do
      eq(s.name, stages[s.id].name, g.name .. " " .. s.id)
      ok(not seen[s.id], "stage " .. s.id .. " in one group only")
      seen[s.id] = true
    end
  end
  eq(names, { "[England]", "[Japan]", "[Finland]", "[USA]", "[France]", "[Australia]" })
  eq(#all[1].list, 7)
  eq(all[1].list[7], { name = "Rally School Stage", id = 71 })
  eq(all[3].list[1], { name = "Kaihuavaara", id = 10 })
  for id = stages.min, stages.max do
    ok(not stages[id] or seen[id], "stage " .. id .. " in a group")
  end

  local some = build_stagegrouplist({ 6, 9, 0, 1 })
  eq(#some, 2)
  eq(some[1].name, "[Australia]")
  eq(some[1].list[1], { name = "NewBobs", id = 31 })
  eq(some[2].name, "[England]")
  eq(build_stagegrouplist({}), {})
end)

local function texts(frame)
  local out = {}
  for _, line in ipairs(frame) do
    local t = string.match(line, "^WriteText %S+ %S+ (.*)$")
    if t then
      out[#out + 1] = t
    end
  end
  return out
end

local function shows(frame, text)
  for _, t in ipairs(texts(frame)) do
    if t == text then
      return true
    end
  end
  return false
end

test("the chooser lists the countries, opens one and hands the stage back", function()
  local dlg = option_dialog(stages, 10)
  local entered = 0
  dlg.onenter = function() entered = entered + 1 end
  gui_stack:push(stages_gui, { ctrl = dlg.choice, gui = dlg })
  local frame = texts(draw_frame({ "WriteText" }))
  local first = nil
  for i, t in ipairs(frame) do
    if t == "[England]" then first = i end
  end
  ok(first, "top level shown")
  eq({ unpack(frame, first, first + 5) }, { "[England]", "[Japan]", "[Finland]", "[USA]", "[France]", "[Australia]" })

  press("down") -- from "Back" to the list
  press("select") -- [England]
  local frame2 = draw_frame({ "WriteText" })
  ok(shows(frame2, "Harwood Forest") and shows(frame2, "Rally School Stage"), "England's stages")
  ok(not shows(frame2, "[Japan]"), "the top level is gone")
  for _ = 1, 6 do press("down") end
  press("select")
  eq(gui_stack.curr, dlg, "back at the option's dialog")
  eq(dlg.choice.id, 71)
  eq(dlg.choice.val, "Rally School Stage")
  eq(entered, 0, "the dialog below is not entered again")

  -- Entering again starts at the top level and first row; Back picks nothing.
  gui_stack:push(stages_gui, { ctrl = dlg.choice, gui = dlg })
  eq(stages_gui.list.selind, 1)
  ok(shows(draw_frame({ "WriteText" }), "[Australia]"), "top level again")
  press("left") -- the focus stays on the list it was on; left leaves it
  press("select") -- "Back"
  eq(gui_stack.curr, dlg)
  eq(dlg.choice.id, 71)

  -- Without a reference a pick only closes the chooser.
  local below = gui_stack.curr
  gui_stack:push(stages_gui)
  press("down")
  press("select")
  press("select")
  eq(gui_stack.curr, below)
end)
