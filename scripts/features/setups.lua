-- Car setups: the chooser of saved setups, the setup editor with its
-- suspension and differential map pages, and the parameter control that steps
-- a setup value within the limits of the car's physics for the stage's
-- surface. Every page edits the one `setup` tree in memory; only "Save"
-- writes it, under a temporary name renamed into place (writelsp).
--
-- Escape on the suspension and map pages returns like "Back": silently, the
-- edits kept, the page below not entered again (it would need the message it
-- was first entered with, which a plain return does not carry).

setupextent = { 73, 25, 420, 450 }

local function extent()
  return { setupextent[1], setupextent[2], setupextent[3], setupextent[4] }
end

-- The limits section of each setup section.
setupsections = {
  Car = "CarOptions",
  Drive = "DriveOptions",
  VehicleControlUnit = "ControlOptions",
}
for _, corner in ipairs({ "LF", "RF", "LB", "RB" }) do
  setupsections["Wheel" .. corner] = "WheelOptions" .. corner
  setupsections["SpringDamper" .. corner] = "SpringDamperOptions" .. corner
  setupsections["Tyre" .. corner] = "TyreOptions" .. corner
end

-- The limit name of a setup key where it differs from the key.
setupoptions = {
  MaxSteeringLock = "MaxSteeringLockRange",
  FrontDiffMaxTorque = "FrontDiffTorque",
  CenterDiffMaxTorque = "CenterDiffTorque",
  RearDiffMaxTorque = "RearDiffTorque",
  MaxBrakePressureFront = "FrontBrakePressure",
  MaxBrakePressureRear = "RearBrakePressure",
  DampingBump = "DampBump",
  DampingRebound = "DampRebound",
  StrutPlatformHeight = "PlatformHeight",
  DampingBumpHighSpeed = "DampBumpHiSpeed",
  BumpHighSpeedBreak = "DampSpeedBrake",
  HelperSpringLength = "HelperSpringLength",
  HelperSpringStiffness = "HelperSpringStiffness",
  SteeringRodLength = "SteeringRod",
  WheelAxisInclination = "WheelAxisIncl",
}

setups = {}

function setups.find(digest)
  if digest == "null" then
    return "default"
  end
  for _, name in ipairs(listfiles("savedgames\\*.lsp") or {}) do
    if hashfile("savedgames\\" .. name) == digest then
      return name
    end
  end
  return "default"
end

function setups.read(path)
  return readlsp(path)
end

function setups.write(tree, path)
  writelsp(tree, path)
end

---------------------------------------------------------------------------
-- The parameter control
---------------------------------------------------------------------------

local function section_of(setup, name)
  local s = type(setup) == "table" and setup[name]
  if type(s) ~= "table" then
    error("the setup has no section " .. name, 0)
  end
  return s
end

local function value_of(section, name, key)
  local v = tonumber(section[key])
  if v == nil then
    error("the setup's " .. name .. " has no number " .. key, 0)
  end
  return v
end

-- A control that cannot be initialised keeps no value and no section, so
-- it shows nothing and steps nothing.
local function forget(c)
  c.val, c.ref, c.refleft, c.refright = nil, nil, nil, nil
  c.min, c.max, c.step = nil, nil, nil
end

function paraminit(c, setup, limits)
  forget(c)
  local val
  if c.fb then
    local left, right = c.base .. "L" .. c.fb, c.base .. "R" .. c.fb
    local refleft, refright = section_of(setup, left), section_of(setup, right)
    val = value_of(refleft, left, c.param)
    c.basefull = left
    c.refleft, c.refright = refleft, refright
  else
    local ref = section_of(setup, c.base)
    val = value_of(ref, c.base, c.param)
    c.basefull = c.base
    c.ref = ref
  end
  -- Without its limits the value is shown but cannot be stepped.
  c.val, c.min, c.max, c.step = val, nil, nil, nil
  local lname = setupsections[c.basefull] or c.basefull
  local l = type(limits) == "table" and limits[lname]
  if type(l) ~= "table" then
    error("the limits have no section " .. lname, 0)
  end
  local n = setupoptions[c.param] or c.param
  c.max = tonumber(l[n .. "Max"] or 1)
  c.min = tonumber(l[n .. "Min"] or 0)
  c.step = tonumber(l[n .. "Step"] or 1)
end

function paraminitdiff(c, setup, limits)
  forget(c)
  local ref = section_of(setup, "VehicleControlUnit")
  local val = value_of(ref, "VehicleControlUnit", c.param)
  c.basefull = "VehicleControlUnit"
  c.min, c.max, c.step = 0, 1, 0.05
  c.ref, c.val = ref, val
end

-- Left and right stay with the parameter whatever happens.
function paramleftright(c, dlg, left, right)
  if type(c.val) ~= "number" or type(c.step) ~= "number" then
    return true
  end
  local v = left and c.val - c.step or c.val + c.step
  if type(c.max) == "number" and v > c.max then
    v = c.max
  end
  if type(c.min) == "number" and v < c.min then
    v = c.min
  end
  c.val = v
  if c.ref then
    c.ref[c.param] = v
  else
    c.refleft[c.param] = v
    c.refright[c.param] = v
  end
  return true
end

local function paramctrl(label, section, key, init)
  return { type = "option2", txt = label, base = section, param = key, col = 200, init = init,
    leftright = paramleftright }
end

function setupctrl(label, section, key, fb)
  local c = paramctrl(label, section, key, paraminit)
  c.fb = fb
  return c
end

function setupctrl2(key, section)
  return paramctrl(key, section, key, paraminit)
end

function setupctrldiff(key)
  return paramctrl(key, "VehicleControlUnit", key, paraminitdiff)
end

-- Each control from `first` on that has an initialiser takes its value from
-- the trees; one that cannot is shown as far as it can be, and the others are
-- still shown. The first failure is reported, with the number of the others,
-- unless a file that could not be read was reported already (`quiet`).
-- Without a setup there is nothing to show.
local function init_controls(dlg, first, setup, limits, quiet)
  local ctrls = dlg.controls
  local failed, report = 0, nil
  for i = first, #ctrls do
    local c = ctrls[i]
    if c.init then
      if setup == nil then
        forget(c)
      else
        local ok, err = pcall(c.init, c, setup, limits)
        if not ok then
          failed = failed + 1
          report = report or (tostring(c.txt) .. ": " .. tostring(err))
        end
      end
    end
  end
  if failed > 1 then
    report = report .. string.format(" (and %d more)", failed - 1)
  end
  if report and not quiet then
    _ALERT(report)
  end
end

---------------------------------------------------------------------------
-- Generated pages
---------------------------------------------------------------------------

local back_mute = close_dialog_mute

local function page(title, ctrls)
  local list = { { txt = "Back", sel = back_mute }, { type = "spacer" } }
  for _, c in ipairs(ctrls) do
    list[#list + 1] = c
  end
  local dlg = gui:create({ title = title, extent = extent(), controls = list })
  function dlg:onenter(msg)
    if type(msg) == "table" then
      rawset(self, "setup", msg.setup)
      rawset(self, "limits", msg.limits)
    end
    init_controls(self, 3, rawget(self, "setup"), rawget(self, "limits"))
  end
  dlg.escape = back_mute
  return dlg
end

function gen_setupgui(name, title, ctrls)
  _G[name] = page(title, ctrls)
  return _G[name]
end

function gen_diffmap_gui(name, title, prefix)
  local ctrls = {}
  for i = 0, 10 do
    ctrls[#ctrls + 1] = setupctrldiff(string.format("%s_%02d", prefix, i))
  end
  return gen_setupgui(name, title, ctrls)
end

-- A link to a page, handing it the trees of the dialog it is selected in.
function gen_sectionlink(name, label)
  return {
    txt = label,
    sel = function(c, dlg)
      local target = _G[name]
      if type(target) ~= "table" then
        error("no dialog named " .. tostring(name), 0)
      end
      gui_stack:push(target, { setup = rawget(dlg, "setup"), limits = rawget(dlg, "limits") })
      return true
    end,
  }
end

local function suspension(fb)
  local S, W = "SpringDamper", "Wheel"
  return {
    setupctrl("PlatformHeight", W, "StrutPlatformHeight", fb),
    setupctrl("SteeringRodLength", W, "SteeringRodLength", fb),
    setupctrl("WheelAxisInclination", W, "WheelAxisInclination", fb),
    setupctrl("SpringLength", S, "SpringLength", fb),
    setupctrl("SpringStiffness", S, "SpringStiffness", fb),
    setupctrl("DampingRebound", S, "DampingRebound", fb),
    setupctrl("DampingBump", S, "DampingBump", fb),
    setupctrl("BumpHighSpeed", S, "DampingBumpHighSpeed", fb),
    setupctrl("HighSpeedSwitch", S, "BumpHighSpeedBreak", fb),
    setupctrl("HelperSpringLength", S, "HelperSpringLength", fb),
    setupctrl("HelperSpringStiffness", S, "HelperSpringStiffness", fb),
  }
end

gen_setupgui("frontsusp_gui", "Front suspension settings", suspension("F"))
gen_setupgui("rearsusp_gui", "Rear suspension settings", suspension("B"))

local DIFF_MAPS = {
  { "diff_f_t_gui", "Front throttle map...", "FrontDiffThrottle" },
  { "diff_f_b_gui", "Front brake map...", "FrontDiffBrake" },
  { "diff_f_s_gui", "Front speed map...", "FrontSpeedMapFactor" },
  { "diff_c_t_gui", "Center throttle map...", "CenterDiffThrottle" },
  { "diff_c_b_gui", "Center brake map...", "CenterDiffBrake" },
  { "diff_c_s_gui", "Center speed map...", "CenterSpeedMapFactor" },
  { "diff_lfc_t_gui", "Lfb center throttle map...", "LFCenterDiffThrottle" },
  { "diff_lfc_b_gui", "Lfb brake map...", "LFCenterDiffBrake" },
  { "diff_lfc_s_gui", "Lfb speed map...", "LFCenterSpeedMapFactor" },
  { "diff_r_t_gui", "Rear throttle map...", "RearDiffThrottle" },
  { "diff_r_b_gui", "Rear brake map...", "RearDiffBrake" },
  { "diff_r_s_gui", "Rear speed map...", "RearSpeedMapFactor" },
}

local map_links = {}
for _, m in ipairs(DIFF_MAPS) do
  gen_diffmap_gui(m[1], m[2], m[3])
  map_links[#map_links + 1] = gen_sectionlink(m[1], m[2])
end
gen_setupgui("diffmaps_gui", "Diff maps", map_links)

---------------------------------------------------------------------------
-- The setup chooser
---------------------------------------------------------------------------

-- The option that asked ({ctrl, gui}) shows the picked setup; the dialog
-- below is not entered again, so its other choices stay as they were.
local function pick_setup(list, dlg)
  local entry = list.list[list.selind]
  if entry == nil then
    return true
  end
  if entry.d then
    return dirlistbox.sel(list, dlg)
  end
  local ref = rawget(dlg, "ref")
  if type(ref) == "table" and type(ref.ctrl) == "table" and ref.ctrl.reset then
    local name = entry.n
    if name ~= "default" then
      name = list.path .. name
    end
    ref.ctrl:reset(name, ref.gui)
  end
  gui_stack:pop_mute()
  return true
end

setup_gui = gui:create({
  title = "Setup",
  extent = extent(),
  controls = {
    { txt = "Back", sel = back_mute },
    { type = "dirlist", name = "l1", top = 42, rows = 17, base = "savedgames\\", filter = "*.lsp", sel = pick_setup },
  },
})

function setup_gui:onenter(msg)
  rawset(self, "ref", msg)
  local list = self.controls:rind("l1")
  list:setpath("")
  table.insert(list.list, 1, { d = false, n = "default" })
end

---------------------------------------------------------------------------
-- The setup editor
---------------------------------------------------------------------------

-- Why a setup name cannot be saved, or nil when it can: a name with a
-- character Windows refuses would fail to save or land outside "savedgames\";
-- a device name is no file; a name ending in a dot or a blank is stripped by
-- Windows, so the file would not be the one named; an empty one is ".lsp".
-- Each reason is one short line: the error line is as wide as the page.
function setup_name_refused(name)
  if string.find(name, "^ *$") then
    return "the name is empty."
  end
  local bad = string.match(name, '[\\/:%*%?"<>|]')
  if bad then
    return string.format('a file name cannot hold "%s".', bad)
  elseif string.find(name, "%c") then
    return "a file name cannot hold a control character."
  elseif string.find(name, "%.%.") then
    return 'a name cannot hold "..".'
  end
  -- The host's rule, shared with the packages' (whatever follows after a dot,
  -- in any case, the ports numbered 0 and with the superscript digits too).
  local stem = string.gsub(string.match(name, "^[^.]*"), " +$", "")
  if is_device_name(name) then
    return stem .. " is the name of a Windows device."
  elseif string.find(name, "[. ]$") then
    return "a name cannot end in a dot or a blank."
  end
end

local function save_setup(c, dlg)
  local setup = rawget(dlg, "setup")
  local name = dlg.controls[2].txt
  local refused = setup_name_refused(name)
  if type(setup) ~= "table" then
    _ALERT("Setup not saved: the setup could not be read")
  elseif refused then
    tell_player("Setup not saved: " .. refused)
  else
    local ok, err = pcall(setups.write, setup, "savedgames\\" .. name .. ".lsp")
    if ok then
      _error_str = "Setup saved."
    else
      _ALERT("Setup not saved: " .. tostring(err))
    end
  end
  return true
end

editsetup_gui = gui:create({
  title = "Edit Setup",
  extent = extent(),
  controls = {
    { txt = "Back", sel = back_mute },
    { type = "edit", name = "setupname", top = 55, max = 32, takes = takes_file_name },
    { txt = "Save", sel = save_setup },
    { type = "spacer" },
    setupctrl2("FrontDiffMaxTorque", "Drive"),
    setupctrl2("CenterDiffMaxTorque", "Drive"),
    setupctrl2("RearDiffMaxTorque", "Drive"),
    gen_sectionlink("diffmaps_gui", "Diff maps..."),
    { type = "spacer" },
    gen_sectionlink("frontsusp_gui", "Front suspension..."),
    gen_sectionlink("rearsusp_gui", "Rear suspension..."),
    setupctrl("MaxSteeringLock", "Car", "MaxSteeringLock"),
    setupctrl2("FrontRollBarStiffness", "Car"),
    setupctrl2("RearRollBarStiffness", "Car"),
    setupctrl2("MaxBrakePressureFront", "Drive"),
    setupctrl2("MaxBrakePressureRear", "Drive"),
    setupctrl("FrontTyrePressure", "Tyre", "Pressure", "F"),
    setupctrl("RearTyrePressure", "Tyre", "Pressure", "B"),
  },
})

local function read_tree(path)
  local ok, tree = pcall(setups.read, path)
  if ok then
    return tree
  end
  _ALERT(path .. ": " .. tostring(tree))
  return nil
end

local function limits_path(car, stageid)
  local record = cars[tonumber(car)]
  if type(record) ~= "table" or not plain_name(record.path) then
    return nil
  end
  return "grndata\\cars\\" .. record.path .. "\\r_" .. stages:getsurface(stageid) .. ".lsp"
end

-- Both files are read afresh at every entry: edits left with "Back" and not
-- saved are gone the next time.
function editsetup_gui:onenter(msg)
  rawset(self, "setup", nil)
  rawset(self, "limits", nil)
  if type(msg) ~= "table" then
    return
  end
  local name = tostring(msg.setupname)
  local setup = read_tree("savedgames\\" .. name)
  local lpath = limits_path(msg.car, msg.stageid)
  local limits = lpath and read_tree(lpath)
  if lpath == nil then
    _ALERT("no limits for car " .. tostring(msg.car))
  end
  rawset(self, "setup", setup)
  rawset(self, "limits", limits)
  self.controls[2].txt = string.sub(name, 1, -5)
  init_controls(self, 4, setup, limits, setup == nil or limits == nil)
end

function editsetup_gui:escape()
  gui_stack:pop()
end
