-- Dialog controls: drawing, keys and callbacks of each class. The dialogs here
-- have their extent at x1 = 100, y1 = 50, x2 = 400, so the first control's
-- row is at y = 71 and its selection bar at 69.

local function show(controls)
  local d = { title = "controls", extent = { 100, 50, 400, 0 }, controls = controls }
  setclass(d, gui)
  gui_stack:push(d)
  return d
end

-- What one control draws.
local function draws(d, c)
  testhost.clear_calls()
  c:draw(d.extent)
  return drawn()
end

test("static texts, spacers and options draw label, value and bars", function()
  local cases = {
    { { txt = "Label" }, true, { "DrawSelection 97 69 303 21", "SetMenuColor 3", "WriteText 100 71 Label" } },
    { { txt = "Label", col = 80 }, true,
      { "DrawSelection 97 69 83 21", "DrawSelection 178 69 3 22", "SetMenuColor 3", "WriteText 100 71 Label" } },
    { { txt = "Label", left = 10 }, false, { "SetMenuColor 3", "WriteText 110 71 Label" } },
    { { type = "spacer" }, false, { "DrawSelection 97 80 100 3" } },
    { { type = "option", txt = "Car", val = "Mini" }, true,
      { "DrawSelection 97 69 83 21", "DrawSelection 178 69 3 22", "SetMenuColor 3", "WriteText 100 71 Car",
        "WriteText 190 71 Mini" } },
    { { type = "option", txt = "Car", val = "Mini", nosep = true, col = 50 }, false,
      { "SetMenuColor 3", "WriteText 100 71 Car", "WriteText 160 71 Mini" } },
    { { type = "option2", txt = "Ratio", val = 1.5, nosep = true }, false,
      { "SetMenuColor 3", "WriteText 100 71 Ratio", "WriteText 190 71 1.500" } },
    { { type = "box" }, true,
      { "DrawSelection 97 69 83 21", "SetMenuColor 3", "WriteText 100 71 Boxes", "WriteText 180 71 1",
        "DrawBox 1 260 71" } },
  }
  for i, c in ipairs(cases) do
    local d = show({ c[1] })
    local ctrl = d.controls[1]
    ctrl.bsel = c[2]
    eq(draws(d, ctrl), c[3], "case " .. i)
  end
end)

test("a control declared disabled is drawn normally until its dialog disables it", function()
  local d = show({ { txt = "x", enabled = false }, { type = "option", txt = "y", nosep = true } })
  local x, y = d.controls[1], d.controls[2]
  x.bsel = false
  eq(draws(d, x), { "SetMenuColor 3", "WriteText 100 71 x" })
  x:enable(false)
  y:enable(false)
  eq(draws(d, x), { "SetColor 0.5 0.5 0.5 1", "WriteText 100 71 x" })
  eq(draws(d, y), { "SetColor 0.5 0.5 0.5 1", "WriteText 100 92 y", "WriteText 190 92 " })
end)

test("a list option steps through its collection with wrap and onchange", function()
  local values = { [0] = { name = "Dry" }, { name = "Damp" }, { name = "Wet", box = 5 }, { name = "Snow" } }
  setclass(values, iterable)
  local changes = {}
  local d = show({
    { type = "option3", txt = "Surface", values = values, id = 3, onchange = function(self, key, dlg)
      changes[#changes + 1] = { key, dlg }
    end },
  })
  local opt = d.controls[1]
  eq({ opt.val, changes[1][1] }, { "Snow", 3 }, "entering the dialog showed the current entry")
  ok(changes[1][2] == d, "onchange got the dialog")
  local steps = { { "right", 0, "Dry" }, { "right", 1, "Damp" }, { "left", 0, "Dry" }, { "left", 3, "Snow" },
                  { "left", 2, "Wet" } }
  for _, s in ipairs(steps) do
    press(s[1])
    eq({ opt.id, opt.val, changes[#changes][1] }, { s[2], s[3], s[2] }, s[1])
    ok(changes[#changes][2] == d)
  end
  eq(opt.box, 5)
  opt:enable(false)
  local n = #changes
  press("right")
  eq({ opt.id, #changes, opt.bsel }, { 2, n, true }, "disabled: no change, and the focus stays")
end)

test("a check box bound to a setting by path shows and toggles it", function()
  global = { settings = { login = { auto = "false" } } }
  local got
  local d = show({
    { type = "check", txt = "Auto", ref = "global.settings.login.auto", onchange = function(self, val, dlg)
      got = { val, dlg }
    end },
  })
  local box = d.controls[1]
  eq(box.val, "false", "the setting was read at construction")
  eq(draws(d, box), { "DrawSelection 97 69 123 21", "DrawSelection 218 69 3 22", "SetMenuColor 3",
                      "WriteText 100 71 Auto", "DrawBox 1232 230 71" })
  press("right")
  eq(global.settings.login.auto, "true")
  eq(got[1], "true")
  ok(got[2] == d)
  eq(draws(d, box)[5], "DrawBox 1222 230 71")
  box:enable(false)
  local changes = got
  press("left")
  eq({ global.settings.login.auto, box.val, d.selind }, { "true", "true", 1 }, "disabled: no change, the focus stays")
  ok(got == changes, "no onchange while disabled")
  box:enable(true)
  press("left")
  eq(global.settings.login.auto, "false", "enabled again, it toggles")
end)

test("a check box bound to a table, or to a path that leads nowhere", function()
  local store = { show = "true" }
  global = { settings = {} }
  local d = show({
    { type = "check", txt = "a", ref = { table = store, name = "show" } },
    { type = "check", txt = "b", ref = "global.settings.splits.show" },
  })
  d.controls[1]:leftright(d, false, true)
  eq(store.show, "false")
  local nowhere = d.controls[2]
  eq(nowhere.val, "true", "a missing setting leaves the default")
  eq(nowhere:leftright(d, true, false), true)
  eq(nowhere.val, "false")
  eq(global.settings, {}, "a missing setting is not created")
end)

test("an edit box takes characters up to max and deletes with Backspace and left", function()
  local d = show({ { txt = "before" }, { type = "edit", txt = "" } })
  local edit = d.controls[2]
  press("down")
  for _ = 1, 33 do
    type_char(string.byte("x"))
  end
  eq(#edit.txt, 32, "the 33rd character is refused")
  type_char(8)
  eq(#edit.txt, 31)
  press("left")
  eq({ #edit.txt, d.selind }, { 30, 2 }, "left deletes and keeps the focus")
  edit.txt = "a"
  eq(draws(d, edit), { "DrawSelection 97 90 303 21", "SetColor 0.4 0.4 0.4 0.7", "DrawFlatBox 100 90 192 21",
                       "SetMenuColor 3", "WriteText 100 92 a" })
  edit:enable(false)
  eq(draws(d, edit)[4], "SetMenuColor 1")
  press("left")
  eq(edit.txt, "")
  eq(edit:key(8), false, "nothing to delete")
  press("left")
  eq(d.selind, 1, "left on an empty box moves the focus to the previous control")
end)

test("right on an edit box with text moves the focus on", function()
  local d = show({ { type = "edit", txt = "abc" }, { txt = "after" } })
  press("right")
  eq({ d.selind, d.controls[1].txt }, { 2, "abc" })
end)

test("a password box shows stars and keeps the typed characters", function()
  local d = show({ { type = "password", max = 4 } })
  local pw = d.controls[1]
  for _, ch in ipairs({ "a", "b", "c" }) do
    type_char(string.byte(ch))
  end
  eq({ pw.txt, pw.pw }, { "***", "abc" })
  press("left")
  eq({ pw.txt, pw.pw }, { "**", "ab" })
  type_char(8)
  eq({ pw.txt, pw.pw }, { "*", "a" })
  for _, ch in ipairs({ "1", "2", "3", "4" }) do
    type_char(string.byte(ch))
  end
  eq({ pw.txt, pw.pw }, { "****", "a123" }, "the fifth character is refused")
  eq(draws(d, pw)[5], "WriteText 100 71 ****")
  eq(pw:leftright(d, false, true), false)
end)

-- Backspace reaches the script through the window hook (`_BACK`) and, as the
-- game's character 8, in the next front-end event; a host whose hook is not
-- in place yet delivers the character alone.
test("one Backspace erases exactly one character in every text entry", function()
  local entries = {
    { login_gui, "user" }, { login2_gui, "pass" }, { rallypass_gui, "password" },
    { comment_gui, "comment" }, { editsetup_gui, "setupname" },
  }
  local presses = {
    { "window hook, then its character", function() testhost.back() type_char(8) end },
    { "the character alone", function() type_char(8) end },
  }
  for _, e in ipairs(entries) do
    for _, p in ipairs(presses) do
      local what = e[2] .. ", " .. p[1]
      gui_stack:push(e[1])
      local c = focus(e[1], e[2])
      c.txt, c.pw = "", c.pw and ""
      for _, ch in ipairs({ "a", "b", "c" }) do
        type_char(string.byte(ch))
      end
      p[2]()
      local typed = c.type == "password" and c.pw or c.txt
      eq(typed, "ab", what)
      eq(#c.txt, 2, what .. ": shown")
      type_char(string.byte("d"))
      eq(c.type == "password" and c.pw or c.txt, "abd", what .. ": the next letter is taken")
      gui_stack:pop_mute()
    end
  end
end)

-- The host's characters are signed: the code page's letters (Windows-1252)
-- arrive as -128 to -1.
test("each text entry keeps the letters it can hold and says which it refuses", function()
  local cases = {
    -- entry, typed bytes, kept, whether the player is told
    { editsetup_gui, "setupname", "S\228\228t\246_\197\214", "S\228\228t\246_\197\214", false },
    { editsetup_gui, "setupname", "a?b", "ab", '"?"' },
    { editsetup_gui, "setupname", "x\129y", "xy", "" },
    { comment_gui, "comment", "H\228rk\228 \128 \159!", "H\228rk\228 \128 \159!", false },
    { comment_gui, "comment", "a\157b", "ab", "" },
    { login_gui, "user", "J\228rvi", "Jrvi", "ASCII" },
    { login2_gui, "pass", "p\228ss", "pss", "ASCII" },
    { rallypass_gui, "password", "\233t\233", "t", "ASCII" },
    -- Control codes are no letters: passed over without a word.
    { comment_gui, "comment", "a\30\31\127b", "ab", false },
  }
  for _, c in ipairs(cases) do
    local what = c[2] .. " " .. repr(c[3])
    gui_stack:push(c[1])
    local ctrl = focus(c[1], c[2])
    ctrl.txt, ctrl.pw = "", ctrl.pw and ""
    _error_str = ""
    for i = 1, #c[3] do
      type_char(string.byte(c[3], i))
    end
    eq(ctrl.type == "password" and ctrl.pw or ctrl.txt, c[4], what)
    if c[5] then
      ok(_error_str ~= "", what .. ": the player is told")
      ok(string.find(_error_str, c[5], 1, true), what .. ": " .. _error_str)
      eq(stringtrimlen(_error_str, 620), _error_str, what .. ": the message fits its line")
      if ctrl.type == "password" then
        ok(not string.find(_error_str, "[\128-\255]"), what .. ": a password's letter is not shown")
      end
    else
      eq(_error_str, "", what .. ": nothing to tell")
    end
    gui_stack:pop_mute()
  end
end)

local function numbered(n)
  local list = {}
  for i = 1, n do
    list[i] = "entry " .. i
  end
  return list
end

test("a list of 12 entries in 10 rows scrolls both ways and wraps", function()
  local d = show({ { type = "list", list = numbered(12) } })
  local list = d.controls[1]
  local steps = {
    { "down", 8, 9, 1 },
    { "down", 1, 10, 2 },
    { "down", 2, 12, 4 },
    { "down", 1, 1, 1 },
    { "up", 1, 12, 4 },
    { "up", 8, 4, 4 },
    { "up", 1, 3, 3 },
    { "up", 2, 1, 1 },
  }
  for _, s in ipairs(steps) do
    for _ = 1, s[2] do
      press(s[1])
    end
    eq({ list.selind, list.ind }, { s[3], s[4] }, s[1] .. " x" .. s[2])
    eq(d.selind, 1, "up and down never leave the list")
  end
end)

test("without a header the selection may reach the last visible row", function()
  local d = show({ { type = "list", list = numbered(12) } })
  local list = d.controls[1]
  list.header = nil
  for _ = 1, 9 do
    press("down")
  end
  eq({ list.selind, list.ind }, { 10, 1 })
  press("down")
  eq({ list.selind, list.ind }, { 11, 2 })
  press("up")
  press("up")
  press("up")
  eq({ list.selind, list.ind }, { 8, 2 })
end)

test("an empty list stays at its first row", function()
  local d = show({ { type = "list", list = {} }, { txt = "after" } })
  local list = d.controls[1]
  for _, key in ipairs({ "up", "down", "up" }) do
    press(key)
    eq({ list.selind, list.ind, d.selind }, { 1, 1, 1 }, key)
  end
  press("right")
  eq(d.selind, 2, "right leaves a list")
end)

test("a list draws its visible entries and the selection bar", function()
  local d = show({ { type = "list", list = { "a", "b", "c" }, rows = 3 } })
  local list = d.controls[1]
  press("down")
  eq(draws(d, list), { "DrawSelection 97 89 303 21", "SetMenuColor 3", "WriteText 100 71 a",
                       "WriteText 100 91 b", "WriteText 100 111 c" })
  press("down")
  eq(draws(d, list), { "DrawSelection 97 89 303 21", "SetMenuColor 3", "WriteText 100 71 b",
                       "WriteText 100 91 c" })
end)

test("a multi-column list shades its rows and cuts its cells to the column", function()
  if not stringtrimlen then
    skip("stringtrimlen is not registered in this build yet")
  end
  local long = string.rep("W", 40)
  local d = show({
    { type = "multilist", rows = 3, cols = { 0, 100 }, header = { "Name", "Time" },
      list = { { "Colin", long }, { 42 } } },
  })
  local ml = d.controls[1]
  local cut = stringtrimlen(long, 199)
  ok(#cut < #long and string.sub(cut, -2) == "..", "the long cell is cut: " .. cut)
  eq(draws(d, ml), {
    "SetColor 0.6 0.6 0.6 0.5", "DrawSelection 98 89 99 19",
    "SetColor 0.6 0.6 0.6 0.5", "DrawSelection 198 89 199 19",
    "SetColor 0.4 0.4 0.4 0.5", "DrawFlatBox 98 109 99 19",
    "SetColor 0.4 0.4 0.4 0.5", "DrawFlatBox 198 109 199 19",
    "SetMenuColor 4", "SetFont 1", "WriteText 100 71 Name", "WriteText 200 71 Time",
    "SetMenuColor 3", "SetFont 0", "WriteText 100 91 Colin", "WriteText 200 91 " .. cut,
    "WriteText 100 111 42",
    "SetFont 1",
  })
end)

test("a list's cut cells follow edits, column changes and new lists; a long list keeps a bounded store", function()
  if not stringtrimlen then
    skip("stringtrimlen is not registered in this build yet")
  end
  local long, other = string.rep("W", 40), string.rep("M", 40)
  local row = { long }
  local d = show({ { type = "multilist", rows = 2, cols = { 0 }, list = { row } } })
  local ml = d.controls[1]
  local function text()
    local out
    for _, line in ipairs(draws(d, ml)) do
      out = string.match(line, "^WriteText %S+ %S+ (.*)$") or out
    end
    return out
  end
  eq(text(), stringtrimlen(long, 299), "cut to the panel's width")
  row[1] = other
  eq(text(), stringtrimlen(other, 299), "a cell edited in place")
  ml.cols = { 0, 100 }
  row[2] = long
  eq(text(), stringtrimlen(long, 199), "a column added: the last column's new width")
  ml.list = { { "Colin", "42" } }
  eq(text(), "42", "another list")

  local rows = {}
  for i = 1, 5000 do
    rows[i] = { "Driver " .. i, string.rep("x", i % 90) }
  end
  ml.list, ml.rows, ml.ind = rows, 21, 1
  local most = 0
  for first = 1, 4981, 20 do
    ml.ind = first
    draws(d, ml)
    most = math.max(most, rawget(ml, "cut_cells").count)
  end
  ok(most <= 2048 + 40, "the store stays bounded: " .. most)
  ml.ind = 4981
  eq(text(), stringtrimlen(rows[5000][2], 199), "the last row after the store started afresh")
end)

test("a model list shows its active entries and lets the model select", function()
  local model = {
    act = { { name = "Group A", list = { { name = "car 1" }, { name = "car 2" }, { name = "car 3" } } },
            { name = "Group B" }, { id = 7 } },
    stack = {},
    struct = {},
  }
  function model:sel(index, ctrl)
    local entry = self.act[index]
    if not entry.list then
      return false
    end
    self.stack[#self.stack + 1] = self.act
    self.act = entry.list
    ctrl.selind, ctrl.ind = 1, 1
    return true
  end
  local d = show({ { type = "list_ex", list = model, rows = 3 } })
  local lx = d.controls[1]
  eq(draws(d, lx), { "SetColor 0.6 0.6 0.6 0.5", "DrawSelection 98 69 299 19",
                     "SetColor 0.4 0.4 0.4 0.5", "DrawFlatBox 98 89 299 19",
                     "SetColor 0.6 0.6 0.6 0.5", "DrawFlatBox 98 109 299 19",
                     "SetMenuColor 3", "SetFont 0", "WriteText 100 71 Group A", "WriteText 100 91 Group B" })
  press("up")
  eq({ lx.selind, lx.ind }, { 3, 2 }, "up wraps over the active entries")
  local frame = draws(d, lx)
  eq(frame[#frame], "WriteText 100 71 Group B", "an entry without a name leaves its row empty")
  press("down")
  press("select")
  eq(model.act[1].name, "car 1", "the model descended")
  eq(lx:sel(d), false, "a model entry without a list is the dialog's business")
  lx.list = { act = {}, stack = {}, struct = {} }
  eq(lx:sel(d), false, "a model without sel")
end)

test("the image viewer browses box numbers 0 to 1356 with wrap", function()
  local d = show({ { type = "box" } })
  local viewer = d.controls[1]
  local steps = { { "left", 0 }, { "left", 1356 }, { "right", 0 }, { "right", 1 } }
  for _, s in ipairs(steps) do
    press(s[1])
    eq(viewer.box, s[2], s[1])
  end
  viewer:enable(false)
  press("right")
  eq({ viewer.box, d.selind }, { 1, 1 }, "disabled: no change, the focus stays")
end)

test("a directory list shows folders first and moves through them", function()
  if not (findfirstfile and is_dir) then
    skip("the file functions are not registered in this build yet")
  end
  testhost.mkdir("root/a/b/c")
  write_file("root/a/zz.txt", "z")
  write_file("root/a/b/0.txt", "0")
  write_file("root/a/b/e.lsp", "e")
  local d = show({ { type = "dirlist", base = "root", rows = 5 } })
  local dl = d.controls[1]
  eq(dl.list, {}, "not read while the dialog is made")
  draw_frame()
  local function names()
    local out = {}
    for i, e in ipairs(dl.list) do
      out[i] = e.n
    end
    return out
  end
  eq({ dl.base, dl.path, names() }, { "root\\", "", { "[..]", "[a]" } })
  local steps = {
    { 2, "a\\", { "[..]", "[b]", "zz.txt" } },
    { 2, "a\\b\\", { "[..]", "[c]", "0.txt", "e.lsp" } },
    { 1, "a\\", { "[..]", "[b]", "zz.txt" } },
    { 1, "", { "[..]", "[a]" } },
    { 1, "", { "[..]", "[a]" } },
  }
  for _, s in ipairs(steps) do
    dl.selind = s[1]
    eq(dl:sel(d), true, "a folder is entered")
    eq({ dl.path, names() }, { s[2], s[3] })
  end
  dl:setpath("a\\b")
  dl.selind = 4
  eq(dl:sel(d), false, "a file is left to the dialog")
  dl.ind = 4
  dl:setpath("a")
  eq({ dl.path, dl.selind, dl.ind }, { "a\\", 3, 3 }, "the selection is kept within the shorter list")
end)

test("a directory list of a folder that does not exist is empty", function()
  if not findfirstfile then
    skip("the file functions are not registered in this build yet")
  end
  local d = show({ { type = "dirlist", base = "nowhere" } })
  draw_frame()
  eq(d.controls[1].list, {})
  eq(_error_str, "", "drawn without error")
end)
