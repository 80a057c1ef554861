-- Dialogs and the dialog stack. A dialog is a global table completed from the
-- class `gui`: a titled dark panel holding a column of controls, one of which
-- has the focus. Only the current dialog of `gui_stack` receives events.

local function game_set()
  return type(IGame) == "userdata"
end

-- The class of each control type; "static" is the default.
local control_classes = {
  option = stat_option,
  option2 = stat_option2,
  option3 = gui_controls.option,
  spacer = spacer,
  box = gui_controls.box,
  check = stat_check,
  edit = editbox,
  password = passbox,
  list = listbox,
  dirlist = dirlistbox,
  list_ex = listbox_ex,
  multilist = multilistbox,
}

-- The `sel` of a control with a `link`: the linked dialog is looked up when
-- selected, so it may be declared after the dialog that links to it.
local function follow_link(ctrl)
  local target = _G[ctrl.link]
  if type(target) ~= "table" then
    error("no dialog named " .. tostring(ctrl.link), 2)
  end
  gui_stack:push(target)
  return true
end

gui = {
  title = "GUI",
  extent = { 73, 49, 350, 440 },
  controls = { {} },
  selind = 1,
  listrowheight = 20,
}

local function focused(self)
  return self.controls[self.selind]
end

-- Offers the call to the focused control's method of that name; false when it
-- has none.
local function offer(self, name, ...)
  local c = focused(self)
  -- Only a function is a method: a control also keeps data under such
  -- names (a number entry's settings key is its `key`).
  if c ~= nil and type(c[name]) == "function" then
    return c[name](c, ...)
  end
  return false
end

-- One step of the focus, wrapping at either end and passing over skipped
-- controls; a spacer is passed over by one more step (only one).
local function move_focus(self, back)
  local ctrls = self.controls
  for _ = 1, 2 do
    local k
    if back then
      k = ctrls:getprev(self.selind)
    else
      k = ctrls:getnext(self.selind)
    end
    if k == nil then
      return
    end
    local old = focused(self)
    if old ~= nil then
      old.bsel = false
    end
    self.selind = k
    local c = ctrls[k]
    c.bsel = true
    if c.type ~= "spacer" then
      return
    end
  end
end

function gui:sel()
  return offer(self, "sel", self)
end

-- The arrows go to the focused control first (`_updown`, `_leftright`); when
-- it has no such method or declines them, they move the focus: up and left
-- back, down and right forward.
local function offer_to_control(method)
  return function(self, back, forward)
    return offer(self, method, self, back, forward)
  end
end

local function navigate(offered)
  return function(self, back, forward)
    if self[offered](self, back, forward) then
      return true
    end
    move_focus(self, back)
    return true
  end
end

gui._updown = offer_to_control("updown")
gui.updown = navigate("_updown")
gui._leftright = offer_to_control("leftright")
gui.leftright = navigate("_leftright")

function gui:key(code)
  return offer(self, "key", code)
end

function gui:backspace()
  return offer(self, "backspace", self)
end

function gui:escape() end

function gui:draw()
  if not game_set() then
    return
  end
  local e = self.extent
  local x1, y1, x2, y2 = e[1], e[2], e[3], e[4]
  IGame:SetColor(0, 0, 0, 0.85)
  IGame:DrawFlatBox(x1 - 7, y1 - 3, x2 - x1 + 12, y2 - y1 + 8)
  IGame:SetMenuColor(IGame.MENU_HEADING)
  IGame:SetFont(IGame.FONT_BIG)
  IGame:WriteText(x1, y1, self.title)
  IGame:SetMenuColor(IGame.MENU_TEXT)
  for _, c in ipairs(self.controls) do
    c:draw(e)
  end
  IGame:DrawSelection(x2 - 1, y1, 3, y2 - y1)
end

function gui:tick(dt) end

-- During a stage the split messages are drawn in white, when they are shown.
local function stage_colour()
  local settings = type(global) == "table" and global.settings
  local splits = type(settings) == "table" and settings.splits
  if type(splits) == "table" and splits.show == "true" and game_set() then
    IGame:SetColor(1, 1, 1, 1)
  end
end

function gui:checkpoint(cptime, id, player)
  stage_colour()
end

function gui:start(map, player, falsestart)
  stage_colour()
end

function gui:result(cp1, cp2, finish, player)
  stage_colour()
end

function gui:ctor()
  local ctrls = self.controls
  setclass(ctrls, iterable2)
  -- A rebuilt dialog starts again with the focus on its first control.
  for _, c in ipairs(ctrls) do
    c.bsel = false
  end
  if ctrls[1] ~= nil then
    ctrls[1].bsel = true
    self.selind = 1
  end
  local row = 21
  for _, c in ipairs(ctrls) do
    if c.type == nil or c.type == "static" then
      setclass(c, static)
    end
    if c.link then
      c.sel = follow_link
    end
    local class = control_classes[c.type]
    if class then
      setclass(c, class)
    end
    if not c.top then
      c.top = row
    end
    row = c.top
    if c.rows then
      row = row + c.rows * self.listrowheight
    else
      row = row + 21
    end
  end
  local e = self.extent
  self.extent = { e[1], e[2], e[3], e[2] + row }
end

function gui:get_ctrl(name)
  return self.controls:rind(name)
end

function gui:frame() end

-- Entering a dialog shows its list options' current values afresh.
function gui:onenter(msg)
  for _, c in ipairs(self.controls) do
    if c.type == "option3" then
      c:reset(c.id, self)
    end
  end
end

function gui:onenter_mute(msg) end

-- A dialog made this way answers a missing field with the control of that
-- name, so feature code can write `dlg.user` for the control named "user".
function revindex(t, key)
  local ctrl = rawget(t, "controls")
  ctrl = ctrl and ctrl:rind(key)
  if ctrl == nil then
    _ALERT("There is no such key as: " .. tostring(key))
  end
  return ctrl
end

local create_mt = { __index = revindex }

-- True while the dialog waits for a reply of the service (busy_report).
function gui:waits_on_network()
  return false
end

function gui:create(t)
  setclass(t, gui)
  return setmetatable(t, create_mt)
end

-- A panel `width` wide centred on the 640-pixel screen, tall enough for
-- `rows` rows of 21 pixels.
function center_extent(width, top, rows)
  return { 320 - width / 2 + 1, top, 320 + width / 2 + 1, top + rows * 21 }
end

---------------------------------------------------------------------------
-- The dialog stack
---------------------------------------------------------------------------

gui_stack = {
  curr = {},
  cache = {},
  ind = 0,
}

local function enter(d, msg)
  if msg ~= nil then
    d:onenter(msg)
  else
    d:onenter()
  end
end

function gui_stack:push(d, msg)
  _error_str = ""
  self.cache[self.ind] = self.curr
  self.ind = self.ind + 1
  self.curr = d
  enter(d, msg)
end

function gui_stack:set(d, msg)
  _error_str = ""
  self.curr = d
  enter(d, msg)
end

-- Makes the dialog below current and returns it. With nothing below (the
-- bottom dialog never pops) the current dialog stays, rather than leaving the
-- menu without any dialog to draw or to take keys.
local function return_below(self)
  _error_str = ""
  local below = self.cache[self.ind - 1]
  if below ~= nil then
    self.curr = below
  end
  return below
end

function gui_stack:pop(msg)
  local below = return_below(self)
  if below == nil then
    return
  end
  if self.ind > 0 then
    self.ind = self.ind - 1
  end
  enter(below, msg)
end

-- Returns from a waiting screen without re-entering the dialog below. The
-- depth never drops below 1, so that dialog's own entry stays for its pop.
function gui_stack:pop_mute()
  local below = return_below(self)
  if below == nil then
    return
  end
  if self.ind > 1 then
    self.ind = self.ind - 1
  end
  if below.onenter_mute then
    below:onenter_mute()
  end
end

-- The `sel` of a "Back" entry: the dialog below entered again (`close`), or
-- returned to as it was (`close_mute`).
function close_dialog()
  gui_stack:pop()
  return true
end

function close_dialog_mute()
  gui_stack:pop_mute()
  return true
end

---------------------------------------------------------------------------
-- Choosers: "Back" and a two-level list (groups, then their entries)
---------------------------------------------------------------------------

-- The list's model: a group entry (one with a `list`) opens that list; any
-- other entry is the player's pick, handed to the dialog's `pick`.
local chooser_model = {}

function chooser_model:sel(ind, ctrl)
  local entry = self.act[ind]
  if entry == nil then
    return false
  end
  if entry.list ~= nil then
    self.stack[#self.stack + 1] = self.act
    self.act = entry.list
    ctrl.selind, ctrl.ind = 1, 1
    return true
  end
  return self.dlg:pick(entry)
end

local close_chooser = close_dialog_mute

-- The chooser is entered with a reference {ctrl, gui}: the option control
-- that asked and its dialog. Picking an entry resets that control to the
-- entry's id and returns to the dialog without entering it again, so its
-- other choices stay as they were.
local chooser = {}

function chooser:onenter(ref)
  self.ref = ref
  local list = self.controls:rind("list")
  list.list = { act = self:top_level(), stack = {}, struct = {}, dlg = self }
  setclass(list.list, chooser_model)
  list.selind, list.ind = 1, 1
end

function chooser:pick(entry)
  local ref = rawget(self, "ref")
  if type(ref) == "table" and type(ref.ctrl) == "table" and ref.ctrl.reset then
    ref.ctrl:reset(entry.id, ref.gui)
  end
  return close_chooser()
end

-- A chooser dialog named by `t.title`; `t.top_level` () gives the group
-- entries ({name, list = {{name, id}, ...}}); `t.rows` the list's height.
function chooser_gui(t)
  t.controls = {
    { txt = "Back", sel = close_chooser },
    { type = "list_ex", name = "list", rows = t.rows },
  }
  t.rows = nil
  setclass(t, chooser)
  return gui:create(t)
end
