-- Driving an online rally stage by stage: the stage dialog with the choices
-- the rally allows, the stage preparation and its four checks, the reports
-- while the stage runs, the result upload, the stage results, the comment,
-- the standings, and the ends of a leg, of the rally, or of a stage left
-- without a finish time (disqualification).

local cell = cell_text

local function present(v)
  return v ~= nil and v ~= ""
end

local function splits_shown()
  return global.settings.splits and global.settings.splits.show == "true"
end

local function slot_setting()
  return tonumber(global.settings.cars and global.settings.cars.slot) or 5
end

---------------------------------------------------------------------------
-- Stage preparation
---------------------------------------------------------------------------

local function prepare_host(damageid, tyredam)
  setdamage(tonumber(damageid) or 0)
  settyredamage(tyredam)
  local drive = global.settings.drive or {}
  global.transid = drive.auto == "true" and 1 or 0
  global.gasketfix = drive.gasket ~= "false"
  setgasketfix(global.gasketfix)
  setsafemode(false)
end

-- The weather argument is the host's business at StartStage, not here.
function global:prestart(stageid, carid, damageid, tyreid, weatherid, tyredam)
  prepare_host(damageid, tyredam)
  physics:install()
  cars:install(carid, slot_setting())
end

-- The same steps, the downloads behind the waiting dialog: run as a worker,
-- one step a frame.
local function co_prepare(stageid, carid, damageid, tyreid, weatherid, tyredam)
  -- Inside the key press the start goes as far as handing its first file
  -- work to the thread, so that the thread is at work from the first frame.
  worker_pause_if_due()
  prepare_host(damageid, tyredam)
  worker_pause_if_due()
  physics:co_install()
  worker_pause_if_due()
  cars:co_install(carid, slot_setting())
  worker_pause_if_due()
end

function global:co_prestart(stageid, carid, damageid, tyreid, weatherid, tyredam, setup)
  with_game_files(co_prepare, stageid, carid, damageid, tyreid, weatherid, tyredam)
  self.setup = setup
end

-- The installed files against their expected digests, in the order a
-- failure is looked for: the car in its slot, the common physics, the
-- track list's entry, the track. The digests are one chain of file steps,
-- which stops at the first that differs; the track list (one small file) is
-- read first.
function stage_files_match(stageid, carid)
  local car = cars[tonumber(carid)]
  local s = stages[tonumber(stageid)]
  if type(car) ~= "table" or type(s) ~= "table" or not stages:check_ini(stageid) then
    return false
  end
  local steps = {
    cars:hash_step(slot_setting(), car.hash),
    physics:hash_step(physics.hash),
    stages:hash_step(stageid, s.hash),
  }
  local results = file_chain(steps)
  for i, step in ipairs(steps) do
    if results[i] == nil or results[i][1] ~= step[4] then
      return false
    end
  end
  return true
end

---------------------------------------------------------------------------
-- Results lists
---------------------------------------------------------------------------

-- A row's ranking time: a number that a stage can take. Anything else (a
-- word, NaN, a negative or absurd figure) leaves the row out.
local MAX_TIME = 1e6

local function ranking_time(field)
  local t = tonumber(field)
  if t == nil or t ~= t or t < 0 or t >= MAX_TIME then
    return nil
  end
  return t
end

local function car_name(id)
  local car = cars[tonumber(id)]
  return type(car) == "table" and cell(car.name) or ""
end

-- Fills the list from the rows with a ranking time, in reply order; `diffs`
-- (time, leader's time, previous time) gives the last two cells. The
-- player's own row is selected and scrolled to the middle. `source` keeps
-- each list row's reply row.
local function fill_ranking(rows, list, headers, diffs)
  list.header = headers
  list.cols = { 0, 10, 40, 180, 360, 430 }
  local out, source = {}, {}
  local leader, previous, own
  for i, f in ipairs(rows) do
    local t = type(f) == "table" and ranking_time(f[7])
    if t then
      leader = leader or t
      previous = previous or t
      local n = #out + 1
      local mine = f[2] == "1"
      if mine and own == nil then
        own = n
      end
      local a, b = diffs(t, leader, previous)
      out[n] = { mine and "*" or " ", tostring(n), cell(f[3]), car_name(f[4]), a, b }
      source[n] = i
      previous = t
    end
  end
  list.list, list.source = out, source
  own = own or 1
  list.selind = own
  local half = math.floor(list.rows / 2)
  list.ind = own > list.rows / 2 and own - half or 1
end

global.format_hotlap_results = function(rows, list)
  fill_ranking(rows, list, { "", "#", "Name", "Car", "Time", "Diff" }, function(t, leader, previous)
    return timestr(t), timestr(t - previous)
  end)
end

global.format_stage_results = function(rows, list)
  fill_ranking(rows, list, { "", "#", "Name", "Car", "Diff 1", "Diff -1" }, function(t, leader, previous)
    return timestr(t - leader), timestr(t - previous)
  end)
end

function global:set_rally_groups(dlg, ctrl)
  local row = rally_group_row(self.rally)
  local groups = row and rally_group_ids(row) or getgroups()
  local allowed = build_carlist(groups)
  rawset(dlg, "groups", groups)
  rawset(dlg, "cars", allowed)
  ctrl.values = allowed
  if allowed[ctrl.id] == nil then
    local first = allowed[0] ~= nil and 0 or allowed.min
    if first ~= nil then
      ctrl:reset(first, dlg)
    end
  end
end

---------------------------------------------------------------------------
-- Requests of a stage
---------------------------------------------------------------------------

local function stage_params(extra)
  local rally = global.rally
  local p = { rally_id = rally.id, stage_no = rally.next }
  for k, v in pairs(extra) do
    p[k] = v
  end
  return rally_request("rally.php", p)
end

local function report(progress, false_start)
  local p = { car_id = global.carid, tyre_id = global.tyreid, stage_progress = progress }
  if false_start then
    p.false_start = 1
  end
  return stage_params(p)
end

local function split_settings(p)
  p.split_class = global.settings.splits.class
  p.split_pos = global.settings.splits.pos
  return p
end

---------------------------------------------------------------------------
-- The stage dialog
---------------------------------------------------------------------------

local function entry(dlg, name)
  return dlg.controls:rind(name)
end

-- An option's shown value from its current choice, without its change
-- handler (which would reset the setup).
local function show_choice(c)
  local e = c.values[c.id]
  c.val = type(e) == "table" and e.name or nil
  c.box = type(e) == "table" and e.box or nil
end

local function standings_of_row(list, dlg)
  if list.list[list.selind] ~= nil then
    gui_stack:push(resultafterstage_gui, stage_params({ stage_no = list.selind, accum = 1 }))
  end
  return true
end

rallystage_gui = gui:create({
  title = "Rally",
  extent = { 50, 49, 510, 440 },
  controls = {
    { type = "option", name = "starter", txt = "Start stage", col = 100, nosep = true, val = "" },
    controls:Car(),
    controls:Tyre(),
    controls:Setup(),
    { txt = "Exit", sel = close_dialog },
    { type = "multilist", name = "list", rows = 10, top = 147, sel = standings_of_row },
  },
})

function rallystage_gui:onenter(msg)
  local car = entry(self, "car")
  global:set_rally_groups(self, car)
  show_choice(car)
  show_choice(entry(self, "tyre"))
  rawset(self, "title", "Rally: " .. cell(global.rally.data.rally_name))
  self:nextstage(true)
end

function rallystage_gui:draw()
  self:nextstage(false)
  if gui_stack.curr == self then
    gui.draw(self)
  end
end

-- Back from a stage: on to the next stage, the end of the leg or of the
-- rally; a stage left without a finish time disqualifies. The rally's end
-- is looked at first: the last leg ends where the rally does.
function rallystage_gui:nextstage(test)
  local rally = global.rally
  if rally.onstage then
    rally.onstage = false
    if rally.finishstage then
      rally.finishstage = false
      rally.next = rally.next + 1
      if rally.next > (tonumber(rally.data.num_stages) or 0) then
        gui_stack:set(finished_gui)
      elseif rally.next == tonumber(rally.data.end_st) then
        gui_stack:set(leg_finished_gui)
      else
        self:readstage()
      end
    else
      gui_stack:set(disqualified_gui)
    end
  elseif test then
    self:readstage()
  end
end

function rallystage_gui:readstage()
  local rally = global.rally
  local data = rally.data
  local list = entry(self, "list")
  global:format_stage_list(list, 1)
  list.selind, list.ind = rally.next, rally.next
  local row = rally.stages and rally.stages[rally.next] or {}
  local starter = entry(self, "starter")
  starter.txt = "Start stage " .. cell(row[1]) .. ":"
  starter.val = cell(row[3])
  local car, tyre, setup = entry(self, "car"), entry(self, "tyre"), entry(self, "setup")
  local leg_start = rally.next == tonumber(data.start_st)
  if leg_start then
    setup:reset("default", self)
    local allowed = car.values
    local first = allowed[0] ~= nil and 0 or allowed.min
    if first ~= nil then
      car:reset(first, self)
    end
    local prev = tonumber(data.prevcar)
    if present(data.prevcar) and prev ~= nil and allowed[prev] ~= nil then
      car:reset(prev, self)
    end
  end
  car:enable(rally.next == 1)
  tyre:enable(row[9] == "1")
  setup:enable(row[10] == "1")
  if leg_start then
    if data.continue then
      setup:reset(setups.find(cell(data.setup)), self)
      if string.len(cell(data.wear)) >= 40 then
        settyredata(cell(data.wear))
      end
    end
    if present(data.prevtyre) and tonumber(data.prevtyre) ~= nil then
      tyre:reset(tonumber(data.prevtyre), self)
    end
  end
  if present(row[8]) and tonumber(row[8]) ~= nil then
    tyre:reset(tonumber(row[8]), self)
  end
  collectgarbage("collect")
end

-- Weather and wetness of a stage from its wetness code: a wet stage ("3")
-- has bad weather; a stage that is never wet or has no rain stays dry.
function stage_conditions(row, stageid)
  local wetness = (tonumber(row[4]) or 1) - 1
  local weather = wetness
  if weather == 1 then
    weather = 0
  end
  local s = stages[tonumber(stageid)]
  if wetness > 0 and type(s) == "table" and (s.nowet or s.norain) then
    wetness = 0
  end
  return weather, wetness, (tonumber(row[5]) or 1) - 1
end

-- The preparation downloads what is missing behind the waiting dialog, so
-- the start runs as a worker: the game never stands still on the network.
-- What is started is what the player chose when selecting the starter: the
-- rally, its stage, car, tyre and setup are taken once, and the stage goes
-- to the host only while that dialog and that rally are still current. The
-- results kept of this rally go first: the service accepts this stage only
-- once it has the ones before.
local function start_stage(dlg, ticket)
  local rally = global.rally
  local next_ = rally.next
  local row = rally.stages and rally.stages[next_]
  if type(row) ~= "table" then
    return
  end
  local stageid = tonumber(row[2])
  local carryover = not (row[9] == "1" or present(row[8]))
  local car, tyre, setup = entry(dlg, "car"), entry(dlg, "tyre"), entry(dlg, "setup")
  local carid, tyreid = car.id, tyre.id
  local path = nil
  if setup.val ~= "default" then
    path = "savedgames\\" .. setup.setup
  end
  local damage = rally.data.damage_id
  local starter = entry(dlg, "starter")
  local name = cell(row[3])
  starter.val = name .. " Preparing..."
  local function still_wanted()
    return start_wanted(dlg, ticket) and global.rally == rally and rally.next == next_
  end
  local all_sent, stored = send_kept_results(rally.id, waitHttpGet)
  show_outbox_news()
  if not all_sent then
    starter.val = name .. " Kept time not sent"
    return
  end
  -- A kept time of this stage or a later one, stored just now or by any
  -- sender since the rally's data came (the send after a login runs in the
  -- background): the service holds it, and would refuse it driven again.
  -- The dialog moves on past it.
  local last = kept_stored_since(rally.stored_mark, rally.id, session_player(), next_)
  for _, k in ipairs(stored) do
    if k.stage >= next_ and k.stage > last then
      last = k.stage
    end
  end
  if last > 0 then
    if still_wanted() then
      rally.next = last
      rally.onstage, rally.finishstage = true, true
      dlg:nextstage(false)
    end
    return
  end
  global:co_prestart(stageid, carid, damage, tyreid, 0, carryover, path)
  if not stage_files_match(stageid, carid) then
    if global.rally == rally then
      starter.val = name .. " Physics Changed"
    end
    return
  end
  if not still_wanted() then
    return
  end
  starter.val = name
  global.stageid, global.carid, global.tyreid, global.setup = stageid, carid, tyreid, path
  local weather, wetness, wear = stage_conditions(row, stageid)
  -- Only a stage handed to the host is reported: a host frame that comes
  -- when none was (between a result and the next menu draw) is no stage.
  rally.launched = true
  StartStage(stageid, slot_setting(), weather, wetness, wear, tyreid, tonumber(damage) or 0,
    global.transid, path)
end

rallystage_gui.controls[1].sel = function(starter, dlg)
  start_worker_once(dlg, start_stage)
  return true
end

local function go_on_stage(progress, false_start)
  local rally = global.rally
  if not rally.launched then
    return
  end
  rally.launched = false
  rally.onstage = true
  gui_stack:push(rallyonstage_gui, report(progress, false_start))
end

function rallystage_gui:frame()
  go_on_stage(-1)
end

function rallystage_gui:start(map, player, falsestart)
  go_on_stage(0, falsestart)
end

hold_while_starting(rallystage_gui, { "Exit" })

---------------------------------------------------------------------------
-- On stage
---------------------------------------------------------------------------

rallyonstage_gui = gui:create({ title = "On Stage...", controls = {} })

function rallyonstage_gui:onenter(request)
  if request ~= nil then
    net:get(request)
  end
end

-- The menu is drawn again only once the stage is over: a stage left that
-- way has no finish time.
function rallyonstage_gui:draw()
  gui_stack:pop()
end

function rallyonstage_gui:checkpoint(time, id, player)
  gui.checkpoint(self, time, id, player)
  if splits_shown() and (id == 1 or id == 2) then
    local p = split_settings({})
    p["time" .. id] = time
    createworker(getCPres, stage_params(p))
  end
end

function rallyonstage_gui:result(cp1, cp2, finish, player)
  local rally = global.rally
  setreplayname("grn_" .. cell(rally.data.rally_name) .. "_st" .. cell(rally.next) .. "_" .. slot_setting())
  if not (finish > 0) then
    gui_stack:pop()
    return
  end
  rally.finishstage = true
  if not global.islogin then
    IGame:WriteGameMessage("Result not sent", 3, 20, 170)
    gui_stack:pop()
    return
  end
  local setup = "null"
  if global.setup ~= nil then
    setup = hashfile(global.setup)
  end
  local params = {
    rally_id = rally.id, stage_no = rally.next, _time1 = cp1, _time2 = cp2, _car_id = global.carid,
    _tyre_id = global.tyreid, time3 = finish, wear = gettyredata(), setup = setup,
  }
  -- Kept before it is sent: the game may be closed before the reply.
  local kept = keep_result(params, rally.data.rally_name)
  gui_stack:set(rallystageresult_gui, { request = rally_request("rally.php", params), kept = kept })
  if splits_shown() then
    createworker(getCPres, stage_params(split_settings({ time = finish, cp = 3 })))
  end
end

---------------------------------------------------------------------------
-- Stage results, comments, standings
---------------------------------------------------------------------------

local RESULTS_EXTENT = center_extent(530, 49, 18)

local function results_extent()
  return { RESULTS_EXTENT[1], RESULTS_EXTENT[2], RESULTS_EXTENT[3], RESULTS_EXTENT[4] }
end

-- A failed request leaves the list empty; the waiting dialog offered a
-- retry with the same request first, so an upload is sent again with the
-- same times until the player gives up. `done` (stat) follows the request.
local function fetch_into(dlg, request, format, done)
  local list = dlg.controls:rind("list")
  list.list, list.source = {}, {}
  list.selind, list.ind = 1, 1
  rawset(dlg, "rows", {})
  createworker(function()
    local stat, lines = waitHttpGet(request)
    if stat == NET_DONE then
      local rows = parsepipe(lines)
      rawset(dlg, "rows", rows)
      format(rows, list)
    end
    if done then
      done(stat, lines)
    end
  end)
end

local function comment_of(dlg, list)
  local rows = rawget(dlg, "rows") or {}
  local source = list.source and list.source[list.selind]
  local row = rows[source or list.selind]
  return type(row) == "table" and row[8] or nil
end

rallystageresult_gui = gui:create({
  title = "Rally Stage Results",
  extent = results_extent(),
  controls = {
    { txt = "Continue" },
    { txt = "", name = "text", enabled = false, skip = true },
    { type = "multilist", name = "list", rows = 15, top = 63 },
  },
})

KEPT_LINE = "Your time was kept; it is sent at the next stage start."

-- Entered with the upload ({ request, kept = the kept file }): the kept
-- file goes once the service stored the result, and stays otherwise.
function rallystageresult_gui:onenter(upload)
  if type(upload) ~= "table" then
    return
  end
  local text = self.controls:rind("text")
  text.txt = ""
  fetch_into(self, upload.request, global.format_hotlap_results, function(stat, lines)
    if upload_stored(stat, lines) then
      forget_result(upload.kept)
    elseif upload.kept ~= nil then
      text.txt = KEPT_LINE
    else
      text.txt = "Your time could not be sent nor kept."
    end
  end)
end

local results_list = rallystageresult_gui.controls:rind("list")

function results_list:updown(dlg, up, down)
  listbox.updown(self, dlg, up, down)
  _error_str = cell(comment_of(dlg, self))
  return true
end

function results_list:sel(dlg)
  local comment = comment_of(dlg, self)
  if comment ~= nil then
    gui_stack:push(showcomment_gui, comment)
  end
  return true
end

local function standings()
  return stage_params({ accum = 1 })
end

rallystageresult_gui.controls[1].sel = function()
  if tonumber(global.rally.data.stage_comment) == 1 then
    gui_stack:set(comment_gui)
  else
    gui_stack:set(resultafterstage_gui, standings())
  end
  return true
end

comment_gui = gui:create({
  title = "Enter Stage Comment: ",
  extent = center_extent(530, 49, 3),
  controls = {
    { type = "edit", name = "comment", max = 80 },
  },
})

function comment_gui:onenter()
  self.controls[1].txt = ""
end

comment_gui.controls[1].sel = function(edit)
  gui_stack:set(resultafterstage_gui, stage_params({ comment = edit.txt }))
  return true
end

local close_mute = close_dialog_mute

showcomment_gui = gui:create({
  title = "Comment: ",
  extent = center_extent(530, 49, 3),
  controls = {
    { txt = "", sel = close_mute },
  },
})

function showcomment_gui:onenter(comment)
  self.controls[1].txt = cell(comment)
end

showcomment_gui.escape = close_mute

resultafterstage_gui = gui:create({
  title = "Result After Stage",
  extent = results_extent(),
  controls = {
    { txt = "Continue", sel = close_dialog },
    { type = "multilist", name = "list", rows = 15, top = 63 },
  },
})

function resultafterstage_gui:onenter(request)
  if request ~= nil then
    fetch_into(self, request, global.format_stage_results)
  end
end

---------------------------------------------------------------------------
-- Ends
---------------------------------------------------------------------------

local function ending(title)
  return gui:create({
    title = title,
    controls = {
      { txt = "OK", sel = close_dialog },
    },
  })
end

leg_finished_gui = ending("Rally Leg Finished")
finished_gui = ending("Rally Finished")
disqualified_gui = ending("You have been disqualified")
