-- Dialogs and the dialog stack.

-- A dialog that counts its entries and keeps the message it was entered with.
local function dialog(title, controls)
  local d = { title = title, controls = controls or { { txt = title } }, entered = 0, muted = 0 }
  function d:onenter(...)
    self.entered = self.entered + 1
    self.args = { n = select("#", ...), ... }
    gui.onenter(self, ...)
  end
  function d:onenter_mute()
    self.muted = self.muted + 1
  end
  setclass(d, gui)
  return d
end

local function focus_of(d)
  local names = {}
  for i, c in ipairs(d.controls) do
    if c.bsel then
      names[#names + 1] = c.txt
      eq(d.selind, i, "selind follows the focus")
    end
  end
  eq(#names, 1, "exactly one control has the focus")
  return names[1]
end

test("push, set, pop and pop_mute keep depth and entries", function()
  local main = dialog("main")
  gui_stack.curr = main
  local a, b, c, wait = dialog("a"), dialog("b"), dialog("c"), dialog("wait")
  local steps = {
    { function() gui_stack:push(a) end, a, 1 },
    { function() gui_stack:push(b, "msg") end, b, 2 },
    { function() gui_stack:set(c) end, c, 2 },
    { function() gui_stack:pop() end, a, 1 },
    { function() gui_stack:pop() end, main, 0 },
    { function() gui_stack:push(wait) end, wait, 1 },
    { function() gui_stack:pop_mute() end, main, 1 },
  }
  for i, s in ipairs(steps) do
    _error_str = "an earlier error"
    s[1]()
    ok(gui_stack.curr == s[2], "step " .. i .. ": current is " .. gui_stack.curr.title)
    eq(gui_stack.ind, s[3], "step " .. i .. ": depth")
    eq(_error_str, "", "step " .. i .. ": the error line is cleared")
  end
  eq({ main.entered, a.entered, b.entered, c.entered, wait.entered }, { 1, 2, 1, 1, 1 })
  eq(main.muted, 1, "pop_mute enters the dialog below silently")
  eq(b.args, { n = 1, "msg" }, "a message is passed on")
  eq(a.args, { n = 0 }, "no message means no argument at all")
end)

test("push A, push B, pop: A is current, entered twice, depth 1", function()
  gui_stack.curr = dialog("main")
  local a, b = dialog("a"), dialog("b")
  gui_stack:push(a)
  gui_stack:push(b)
  gui_stack:pop("back")
  ok(gui_stack.curr == a)
  eq(a.entered, 2)
  eq(a.args, { n = 1, "back" })
  eq(gui_stack.ind, 1)
end)

test("pop_mute never lowers the depth below 1, so the entry below stays for pop", function()
  local main, menu, wait = dialog("main"), dialog("menu"), dialog("wait")
  gui_stack.curr = main
  gui_stack:push(menu)
  gui_stack:push(wait)
  gui_stack:pop_mute()
  ok(gui_stack.curr == menu)
  eq({ gui_stack.ind, menu.entered, menu.muted }, { 1, 1, 1 })
  gui_stack:pop()
  ok(gui_stack.curr == main)
  eq(gui_stack.ind, 0)
end)

test("pop with nothing below keeps the current dialog", function()
  local main = dialog("main")
  gui_stack.curr = main
  gui_stack:pop()
  gui_stack:pop_mute()
  ok(gui_stack.curr == main)
  eq(gui_stack.ind, 0)
  eq(main.entered, 0, "nothing was re-entered")
  eq(#draw_frame() > 8, true, "the dialog is still drawn")
end)

test("the first control has the focus; up and down wrap and pass one spacer", function()
  local d = dialog("focus", {
    { txt = "a" },
    { txt = "b" },
    { type = "spacer", txt = "rule" },
    { txt = "c" },
    { txt = "hidden", skip = true },
  })
  gui_stack:push(d)
  eq(focus_of(d), "a")
  local moves = {
    { "down", "b" },
    { "down", "c" },
    { "down", "a" },
    { "up", "c" },
    { "up", "b" },
    { "right", "c" },
    { "left", "b" },
  }
  for _, m in ipairs(moves) do
    press(m[1])
    eq(focus_of(d), m[2], m[1])
  end
end)

test("two spacers in a row: only the first is passed", function()
  local d = dialog("spacers", {
    { txt = "a" },
    { type = "spacer", txt = "s1" },
    { type = "spacer", txt = "s2" },
    { txt = "b" },
  })
  gui_stack:push(d)
  press("down")
  eq(focus_of(d), "s2")
  press("down")
  eq(focus_of(d), "b")
end)

test("right on a static moves the focus down; on a check box it toggles the box", function()
  local d = dialog("right", {
    { txt = "static" },
    { type = "check", txt = "check" },
    { txt = "last" },
  })
  gui_stack:push(d)
  press("right")
  eq(focus_of(d), "check")
  press("right")
  eq(focus_of(d), "check", "the check box kept the focus")
  eq(d.controls[2].val, "false")
end)

test("a 17-row list and a button end 382 pixels below the top", function()
  local d = dialog("layout", {
    { type = "list", rows = 17, list = {} },
    { txt = "button" },
  })
  local list, button = d.controls[1], d.controls[2]
  eq(list.top, 21)
  eq(button.top - list.top, 17 * 20)
  eq(d.extent, { 73, 49, 350, 49 + 382 })
end)

test("an explicit top moves all controls after it", function()
  local d = dialog("tops", {
    { txt = "a" },
    { txt = "b", top = 100 },
    { type = "list", txt = "c" },
    { txt = "d" },
  })
  local tops = {}
  for i, c in ipairs(d.controls) do
    tops[i] = c.top
  end
  eq(tops, { 21, 100, 121, 321 })
  eq(d.extent[4], 49 + 342)
end)

test("a dialog keeps its extent's left, top and right", function()
  local d = { title = "x", extent = center_extent(300, 60, 5), controls = { { txt = "a" }, { txt = "b" } } }
  eq(d.extent, { 171, 60, 471, 165 })
  setclass(d, gui)
  eq(d.extent, { 171, 60, 471, 60 + 63 })
end)

test("a dialog draws its panel, title, controls and right edge", function()
  local d = {
    title = "Panel",
    extent = { 100, 50, 300, 0 },
    controls = { { txt = "first" }, { txt = "second", enabled = true } },
  }
  setclass(d, gui)
  gui_stack:push(d)
  local frame = draw_frame()
  local panel = {}
  for i = 9, #frame do
    panel[#panel + 1] = frame[i]
  end
  eq(panel, {
    "SetColor 0 0 0 0.85",
    "DrawFlatBox 93 47 212 71",
    "SetMenuColor 4",
    "SetFont 1",
    "WriteText 100 50 Panel",
    "SetMenuColor 3",
    "DrawSelection 97 69 203 21",
    "SetMenuColor 3",
    "WriteText 100 71 first",
    "SetMenuColor 3",
    "WriteText 100 92 second",
    "DrawSelection 299 50 3 63",
  })
end)

test("nothing is drawn by a dialog before the game interface is set", function()
  local d = dialog("early")
  gui_stack:push(d)
  local game = IGame
  IGame = {}
  testhost.clear_calls()
  d:draw()
  IGame = game
  eq(drawn(), {})
end)

test("get_ctrl finds controls by name; a create-made dialog alerts on a missing field", function()
  local plain = dialog("plain")
  eq(plain.nope, nil)
  local d = gui:create({ title = "made", controls = { { name = "l1", txt = "a" }, { name = "l2", txt = "b" } } })
  ok(d:get_ctrl("l2") == d.controls[2])
  eq(d:get_ctrl("nope"), nil)
  eq(_error_str, "", "neither get_ctrl nor a plain dialog raises an alert")
  ok(d.l1 == d.controls[1], "a field reads the control of that name")
  eq(read_file("grndata\\error.log"), nil)
  eq(d.nope, nil)
  eq(_error_str, "There is no such key as: nope")
  ok(string.find(read_file("grndata\\error.log"), ">There is no such key as: nope\n", 1, true))
end)

test("a linked control pushes the dialog named by its link", function()
  linked_gui = dialog("linked")
  local d = dialog("links", { { txt = "go", link = "linked_gui", sel = function() error("replaced") end } })
  gui_stack:push(d)
  press("select")
  ok(gui_stack.curr == linked_gui)
  eq(linked_gui.entered, 1)
  eq(gui_stack.ind, 2)
end)

test("a link to a dialog that does not exist is reported and changes nothing", function()
  local d = dialog("broken", { { txt = "go", link = "missing_gui" } })
  gui_stack:push(d)
  press("select")
  ok(gui_stack.curr == d)
  ok(string.find(_error_str, "no dialog named missing_gui", 1, true), _error_str)
end)

test("stage events set white for split messages only when splits are shown", function()
  local d = dialog("stage")
  gui_stack:push(d)
  local events = { function() testhost.start(1, "p", false) end, function() testhost.checkpoint(1, 1, "p") end,
                   function() testhost.result(1, 2, 3, "p") end }
  global = { settings = { splits = { show = "false" } } }
  for _, e in ipairs(events) do
    testhost.clear_calls()
    e()
    eq(drawn(), {})
  end
  global.settings.splits.show = "true"
  for _, e in ipairs(events) do
    testhost.clear_calls()
    e()
    eq(drawn(), { "SetColor 1 1 1 1" })
  end
end)

test("escape does nothing unless the dialog overrides it", function()
  local d = dialog("stay")
  gui_stack:push(d)
  testhost.escape()
  ok(gui_stack.curr == d)
end)

test("a dialog rebuilt with its constructor starts again on its first control", function()
  local d = dialog("menu", { { txt = "a" }, { txt = "b" }, { txt = "c" } })
  gui_stack:push(d)
  press("down")
  press("down")
  eq(focus_of(d), "c")
  d.controls = { { txt = "Practice" }, { txt = "Options" } }
  d:ctor()
  eq(focus_of(d), "Practice")
  eq(d.extent, { 73, 49, 350, 49 + 63 })
  press("up")
  eq(focus_of(d), "Options")
end)
