-- The entries the stage dialogs (rally stage, hotlap, practice) are made of:
-- stage, car, slot, tyre, wetness, weather, wear, damage, setup, and the
-- download and install of a car. Each factory returns a fresh definition.
-- The entries find each other in their dialog by `name` ("map", "car",
-- "setup", ...), so the names are fixed.

controls = {}

-- The dialog's entry of that name, or nil when the dialog has none (a
-- dialog need not hold every entry another one talks to).
local function entry(dlg, name)
  local ctrls = type(dlg) == "table" and rawget(dlg, "controls")
  return ctrls and ctrls:rind(name)
end

local function car_id(dlg)
  local car = entry(dlg, "car")
  return car and car.id
end

local function stage_id(dlg)
  local map = entry(dlg, "map")
  if map then
    return map.id
  end
  return rawget(dlg, "stageid") or global.stageid
end

local close = close_dialog

local close_mute = close_dialog_mute

-- Also called as plain functions.
function controls.Back()
  return { txt = "Back", sel = close }
end

function controls.BackMute()
  return { txt = "Back", sel = close_mute }
end

local function choice(name, label, id, values)
  return { type = "option3", name = name, txt = label, id = id, values = values }
end

function controls:StageWear()
  return choice("stagewear", "Stage wear:", 0, stagewear)
end

function controls:Wetness()
  return choice("wetness", "Wetness:", 0, stagewetness)
end

function controls:Weather()
  return choice("weather", "Weather:", 0, weather_types)
end

function controls:Tyre()
  return choice("tyre", "Tyre:", 0, tyres)
end

local function reset_entry(dlg, name, value, enabled)
  local c = entry(dlg, name)
  if c then
    if value ~= nil then
      c:reset(value, dlg)
    end
    if enabled ~= nil then
      c:enable(enabled)
    end
  end
end

-- A stage without rain has good weather and a dry road; a stage that is
-- never wet has a dry road.
local function stage_changed(c, id, dlg)
  local s = stages[tonumber(id)]
  if type(s) ~= "table" then
    return
  end
  reset_entry(dlg, "tyre", s.tyre)
  if s.norain then
    reset_entry(dlg, "weather", 0, false)
  else
    reset_entry(dlg, "weather", nil, true)
  end
  if s.nowet or s.norain then
    reset_entry(dlg, "wetness", 0, false)
  else
    reset_entry(dlg, "wetness", nil, true)
  end
end

-- Choosers are entered with a reference to the entry that asked and its
-- dialog, through which they reset the entry.
local function choose(chooser, c, dlg)
  gui_stack:push(chooser, { ctrl = c, gui = dlg })
  return true
end

function controls:PracticeStage()
  local c = choice("map", "Stage:", 20, stages)
  c.onchange = stage_changed
  c.sel = function(self, dlg)
    return choose(stages_gui, self, dlg)
  end
  return c
end

local function setup_to_default(dlg)
  local setup = entry(dlg, "setup")
  if setup then
    setup:reset("default", dlg)
  end
end

function controls:PracticeCar()
  local c = choice("car", "Car:", 0, cars)
  c.onchange = function(self, id, dlg)
    cars:findnewsetups(id)
    setup_to_default(dlg)
    local download = entry(dlg, "download")
    if download then
      download:check(id)
    end
  end
  c.sel = function(self, dlg)
    cars_gui:init(getgroups())
    return choose(cars_gui, self, dlg)
  end
  return c
end

function controls:Car()
  local c = choice("car", "Car:", 0, cars)
  c.onchange = function(self, id, dlg)
    setup_to_default(dlg)
  end
  c.sel = function(self, dlg)
    cars_gui:init(rawget(dlg, "groups") or {})
    return choose(cars_gui, self, dlg)
  end
  return c
end

-- What of the car does not match: its physics, its model, or both.
local DOWNLOAD_TEXT = {
  [false] = { [false] = "Physics and Model", [true] = "Physics" },
  [true] = { [false] = "Model", [true] = "" },
}

function controls:DownloadCar()
  return {
    type = "option", name = "download", txt = "Download:", col = 80, val = "",
    check = function(self, id)
      check_later(self, function()
        local car = cars[tonumber(id)]
        local cp = cars:check_hash(id) == true
        worker_pause()
        return cp, type(car) == "table" and carmodels:check_hash(car.carmodel_id) == true
      end, function(cp, cm)
        self.cp, self.cm = cp, cm
        self.val = DOWNLOAD_TEXT[cp][cm]
        self:enable(not (cp and cm))
      end)
    end,
    sel = function(self, dlg)
      if self.enabled then
        createworker(dlcar, self, car_id(dlg))
      end
      return true
    end,
  }
end

function controls:TyreUseDamage()
  return { type = "check", name = "tyredam", txt = "Keep tyre:", col = 80, val = "false" }
end

local function slot_changed(c, id, dlg)
  local slot = slots[tonumber(id)]
  c.val = tostring(id) .. " (" .. tostring(slot and slot.name) .. ")"
  global.settings.cars.slot = id
end

function controls:CarSlot()
  local c = choice("slot", "Car slot:", 5, slots)
  c.onchange = slot_changed
  return c
end

-- The install fetches what is missing, so it runs as a worker: the game's
-- frame never waits on the network. Its outcome is the player's line: the
-- install's own when it said why it failed, else one that says it failed.
local function install_car(id, slot)
  _error_str = ""
  if cars:co_install(id, slot) then
    local s = slots[tonumber(slot)]
    _error_str = "Car installed into slot " .. tostring(slot) .. " (" .. tostring(s and s.name) .. ")."
  elseif _error_str == "" then
    _ALERT("The car could not be installed: its files could not be fetched or do not match.")
  end
end

function controls:InstallCar()
  return {
    name = "install", txt = "Install car", col = 80,
    sel = function(self, dlg)
      if self.enabled then
        createworker(install_car, car_id(dlg), global.settings.cars.slot)
      end
      return true
    end,
  }
end

function controls:PracticeDamage()
  return {
    type = "option", name = "damage", txt = "Damage:", damage = 3, val = "Realistic",
    leftright = function(self)
      if self.damage == 3 then
        self.damage, self.val = 2, "Reduced"
      else
        self.damage, self.val = 3, "Realistic"
      end
      return true
    end,
  }
end

---------------------------------------------------------------------------
-- The setup entry
---------------------------------------------------------------------------

-- The setup files of the dialog's car, "default" at 0.
local function setup_list(dlg)
  local car = cars[tonumber(car_id(dlg))]
  local list = type(car) == "table" and car.setups
  if type(list) ~= "table" then
    return { [0] = "default" }
  end
  return list
end

local function setup_reset(self, name, dlg)
  self.setup, self.val, self.ind = name, name, 0
  self:onchange(dlg)
end

-- Saved setups are shown without the slot prefix ("5slot0_") and ".lsp"; a
-- setup in a car's own folder ("<path>\\name.lsp", a car the service added)
-- has no prefix and is shown without its folder. A name with nothing left
-- after the prefix shows whole, less ".lsp": an entry is never blank.
local function setup_text(name)
  local base = string.match(name, "[^\\]*$")
  local shown
  if base ~= name then
    shown = string.sub(base, 1, -5)
  else
    shown = string.sub(name, 8, -5)
  end
  if shown == "" then
    shown = string.sub(base, 1, -5)
  end
  if shown == "" then
    shown = base
  end
  return shown
end

local function setup_step(self, dlg, left, right)
  local list = setup_list(dlg)
  local last = #list
  local ind = (tonumber(self.ind) or 0) + (left and -1 or 1)
  if ind < 0 then
    ind = last
  elseif ind > last then
    ind = 0
  end
  local name = list[ind] or "default"
  self.ind, self.setup = ind, name
  if ind == 0 then
    self.val = "default"
  else
    self.val = setup_text(name)
  end
  self:onchange(dlg)
  return true
end

local function setup_entry(onchange)
  return {
    type = "option", name = "setup", txt = "Setup:", val = "default", setup = "default", ind = 0,
    reset = setup_reset, leftright = setup_step, onchange = onchange,
    sel = function(self, dlg)
      return choose(setup_gui, self, dlg)
    end,
  }
end

function controls:Setup()
  return setup_entry(function() end)
end

function controls:PracticeSetup()
  return setup_entry(function(self, dlg)
    reset_entry(dlg, "editset", nil, self.val ~= "default")
  end)
end

function controls:EditSetup()
  return {
    name = "editset", txt = "Edit setup",
    sel = function(self, dlg)
      if self.enabled then
        local setup = entry(dlg, "setup")
        gui_stack:push(editsetup_gui, {
          setupname = setup and setup.setup or "default",
          car = car_id(dlg),
          stageid = stage_id(dlg),
        })
      end
      return true
    end,
  }
end
