-- Single stages: hotlaps (any stage, a car of the default group, fixed
-- conditions, the time uploaded to the stage's ranking) and practice (any
-- stage and car under conditions the player chooses; nothing uploaded).

local cell = cell_text

local function slot_setting()
  return tonumber(global.settings.cars and global.settings.cars.slot) or 5
end

local function splits_shown()
  return global.settings.splits and global.settings.splits.show == "true"
end

local function setup_path(setup)
  if setup.val == "default" then
    return nil
  end
  return "savedgames\\" .. setup.setup
end

local close = close_dialog

local function hotlap_request(params)
  return uricode("hotlap.php?" .. global.sess .. "&" .. urlencode(params), global.version)
end

-- The one request sent without a signature: anyone may look at a ranking.
function hotlap_view_request(stageid)
  return "plugin/" .. buildver.build .. "/hotlap.php?" .. global.sess .. "&stageid=" .. tostring(stageid)
end

---------------------------------------------------------------------------
-- Rankings
---------------------------------------------------------------------------

local RANKING_EXTENT = { 73, 49, 600, 470 }

HOTLAP_NOT_SENT = "Your time was not sent; hotlap times are not kept."

local function ranking_dialog(with_text)
  local ctrls = { { txt = "Continue", sel = close } }
  if with_text then
    ctrls[#ctrls + 1] = { txt = "", name = "text", enabled = false, skip = true }
  end
  ctrls[#ctrls + 1] = { type = "multilist", name = "list", rows = 15, top = 63 }
  local dlg = gui:create({
    title = "Stage Hotlaps",
    extent = { RANKING_EXTENT[1], RANKING_EXTENT[2], RANKING_EXTENT[3], RANKING_EXTENT[4] },
    controls = ctrls,
  })
  -- A failed request leaves the list empty, after the waiting dialog's
  -- retry prompt.
  function dlg:onenter(request)
    if request == nil then
      return
    end
    local list = self.controls:rind("list")
    list.list = {}
    list.selind, list.ind = 1, 1
    -- The line of an earlier run must not stand above this one's outcome.
    local text = self.controls:rind("text")
    if text then
      text.txt = ""
    end
    createworker(function()
      local stat, lines = waitHttpGet(request)
      if stat == NET_DONE then
        global.format_hotlap_results(parsepipe(lines), list)
        if text then
          text.txt = cell(lines[1])
        end
      elseif text then
        -- Nothing keeps a hotlap time: the player is not left to think it
        -- counted.
        text.txt = HOTLAP_NOT_SENT
      end
    end)
  end
  return dlg
end

hotlapresult_gui = ranking_dialog(true)
hotview_gui = ranking_dialog(false)

---------------------------------------------------------------------------
-- The hotlap dialog
---------------------------------------------------------------------------

local function entry(dlg, name)
  return dlg.controls:rind(name)
end

-- The stage, car and setup are those shown when the player selected "Start
-- Stage"; the stage goes to the host only while the dialog is still current
-- (Back or Escape meanwhile cancel the start).
local function start_hotlap(dlg, ticket)
  local map, car, setup = entry(dlg, "map"), entry(dlg, "car"), entry(dlg, "setup")
  local stageid, carid = map.id, car.id
  local s = stages[tonumber(stageid)]
  if type(s) ~= "table" then
    return
  end
  local path = setup_path(setup)
  local starter = entry(dlg, "starter")
  starter.txt = "Start Stage Preparing..."
  global:co_prestart(stageid, carid, 3, s.tyre, 0, false, path)
  if gave_up_download() then
    starter.txt = "Start Stage"
    return
  end
  if not stage_files_match(stageid, carid) then
    starter.txt = "Start Stage Physics Changed"
    return
  end
  starter.txt = "Start Stage"
  if not start_wanted(dlg, ticket) then
    return
  end
  global.stageid, global.carid = stageid, carid
  -- Hotlaps are always driven without the gasket fix.
  setgasketfix(false)
  StartStage(stageid, slot_setting(), 0, 0, 0, s.tyre, 3, global.transid, path)
end

local function show_stage(map, id, dlg)
  map:enable(true)
  entry(dlg, "starter"):enable(true)
end

hotlap_gui = gui:create({
  title = "Hotlap Rank",
  controls = {
    { txt = "Start Stage", name = "starter" },
    { type = "option3", name = "map", txt = "Stage:", id = 20, values = stages, onchange = show_stage },
    controls:Car(),
    controls:PracticeSetup(),
    controls:EditSetup(),
    controls:Back(),
  },
})

-- The preparation downloads behind the waiting dialog, so the start runs as
-- a worker and the game never stands still on the network.
hotlap_gui.controls[1].sel = function(starter, dlg)
  start_worker_once(dlg, start_hotlap)
  return true
end

hotlap_gui.controls[2].sel = function(map, dlg)
  gui_stack:push(hotview_gui, hotlap_view_request(map.id))
  return true
end

hotlap_gui.escape = close
hold_while_starting(hotlap_gui, { "Back" })

function hotlap_gui:onenter()
  local map, car, setup = entry(self, "map"), entry(self, "car"), entry(self, "setup")
  entry(self, "starter").txt = "Start Stage"
  map:reset(map.id, self)
  local groups = { 1 }
  rawset(self, "groups", groups)
  rawset(self, "cars", build_carlist(groups))
  car.values = rawget(self, "cars")
  car:reset(0, self)
  setup:reset("default", self)
  if not global.islogin then
    gui_stack:push(login_gui)
  end
end

function hotlap_gui:start() end

function hotlap_gui:checkpoint(time, id, player)
  if splits_shown() then
    createworker(getCPres, hotlap_request({ stageid = global.stageid, time = time, cp = id }))
  end
end

function hotlap_gui:result(cp1, cp2, finish, player)
  if type(IGame) == "userdata" then
    IGame:SetColor(1, 1, 1, 1)
  end
  if not (finish > 0) then
    return
  end
  local s = stages[tonumber(global.stageid)]
  setreplayname(cell(player) .. "_grn_hotlap_" .. cell(type(s) == "table" and s.name or entry(self, "map").val) .. "_"
    .. timestr(finish) .. "_" .. slot_setting())
  if not global.islogin then
    IGame:WriteGameMessage("Result not sent", 3, 20, 170)
    return
  end
  gui_stack:push(hotlapresult_gui, hotlap_request({
    stageid = global.stageid, carid = global.carid, time1 = cp1, time2 = cp2, time3 = finish,
  }))
  if splits_shown() then
    createworker(getCPres, hotlap_request({ stageid = global.stageid, time = finish, cp = 3 }))
  end
end

---------------------------------------------------------------------------
-- Practice
---------------------------------------------------------------------------

-- The worker that prepares and starts a practice stage.
-- `p.wanted` (), when given, tells whether the stage is still to start once
-- it is prepared; `p.prepared` (), when given, runs once it is.
function co_startstage(p)
  global:co_prestart(p.map, p.car, p.damage, p.tyre, p.weather, p.tyredam, p.setup)
  if p.prepared ~= nil then
    p.prepared()
  end
  if p.wanted ~= nil and not p.wanted() then
    return
  end
  StartStage(p.map, p.slot, p.weather, p.wetness, p.stagewear, p.tyre, p.damage, global.transid, global.setup)
end

practice_gui = gui:create({
  title = "Practice",
  controls = {
    { txt = "Start Stage", name = "starter" },
    controls:PracticeStage(),
    controls:StageWear(),
    controls:Wetness(),
    controls:Weather(),
    controls:PracticeCar(),
    controls:DownloadCar(),
    controls:InstallCar(),
    controls:CarSlot(),
    controls:Tyre(),
    controls:TyreUseDamage(),
    controls:PracticeDamage(),
    controls:PracticeSetup(),
    controls:EditSetup(),
    controls:Back(),
  },
})

practice_gui.escape = close

function practice_gui:onenter()
  local map = entry(self, "map")
  local s = stages[tonumber(map.id)]
  if type(s) == "table" then
    entry(self, "tyre"):reset(s.tyre, self)
  end
  local slot = entry(self, "slot")
  slot.id = slot_setting()
  for _, name in ipairs({ "car", "wetness", "weather", "stagewear", "map", "slot" }) do
    local c = entry(self, name)
    c:reset(c.id, self)
  end
  entry(self, "download"):check(entry(self, "car").id)
end

-- The preparation fetched what the "Download:" entry showed as missing: the
-- entry is checked again, or it would name files that are there now.
-- While it prepares, the starter line says so, and start_progress names the
-- step, as on the hotlap and rally starters.
local function start_practice(dlg, ticket)
  local car = entry(dlg, "car").id
  local starter = entry(dlg, "starter")
  starter.txt = "Start Stage Preparing..."
  co_startstage({
    prepared = function()
      starter.txt = "Start Stage"
      entry(dlg, "download"):check(car)
    end,
    wanted = function()
      return start_wanted(dlg, ticket) and not gave_up_download()
    end,
    map = entry(dlg, "map").id,
    car = car,
    damage = entry(dlg, "damage").damage,
    slot = slot_setting(),
    tyre = entry(dlg, "tyre").id,
    weather = entry(dlg, "weather").id,
    wetness = entry(dlg, "wetness").id,
    stagewear = entry(dlg, "stagewear").id,
    tyredam = entry(dlg, "tyredam").val == "true",
    setup = setup_path(entry(dlg, "setup")),
  })
end

practice_gui.controls[1].sel = function(starter, dlg)
  start_worker_once(dlg, start_practice)
  return true
end
hold_while_starting(practice_gui, { "Back" })

function practice_gui:result(cp1, cp2, finish, player)
  gui.result(self, cp1, cp2, finish, player)
  setreplayname(cell(player) .. "_grn_practice")
end
