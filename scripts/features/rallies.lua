-- Online rallies: the list of rallies open to the player and of those the
-- player can continue, the chosen rally's data and stage list, and the entry
-- behind a password. Driving the stages is rally_stages.lua.
--
-- Every request is signed with the version key and carries the session
-- right after the "?".

function rally_request(script, params)
  local path = script .. "?" .. global.sess
  if params ~= nil then
    path = path .. "&" .. urlencode(params)
  end
  return uricode(path, global.version)
end

local cell = cell_text

-- Characters 6 to 16 of a date-time text: month, day, hour and minute of
-- "2009-03-29 18:30:00".
local function short_time(t)
  return string.sub(cell(t), 6, 16)
end

local function level_name(table_, id)
  local e = table_[tonumber(id)]
  return type(e) == "table" and e.name or ""
end

local close = close_dialog

---------------------------------------------------------------------------
-- The rally lists
---------------------------------------------------------------------------

-- Rows only for records with an id; `records` keeps the record of each row,
-- so a record the list leaves out never shifts the one chosen.
function global:format_rally_list(list)
  list.header = { "Name", "Creator", "Damage", "Stages", "Pass", "Leg#", "Closing time" }
  list.cols = make_col({ 200, 140, 65, 50, 40, 35 })
  local rows, records = {}, {}
  for _, r in ipairs(self.rallies or {}) do
    if type(r) == "table" and r.rally_id ~= nil then
      local legs = ""
      if tonumber(r.num_legs) ~= 1 then
        legs = cell(r.leg_no) .. "/" .. cell(r.num_legs)
      end
      rows[#rows + 1] = {
        cell(r.rally_name), cell(r.u_n), level_name(damage_levels, r.damage_id), cell(r.num_stages),
        (r.password ~= nil and r.password ~= "") and "yes" or "", legs, short_time(r.close_time),
      }
      records[#rows] = r
    end
  end
  list.list, list.records = rows, records
end

local function clip_selection(list)
  local n = #list.list
  if n == 0 then
    list.selind, list.ind = 1, 1
    return
  end
  list.selind = math.max(1, math.min(list.selind, n))
  list.ind = math.max(1, math.min(list.ind, n))
end

-- The records of a list reply. A line that is not a record is dropped and
-- the others kept, also a line that reads as a constructor but cannot be
-- evaluated (a nil key: parselua raises for that one).
local function rally_records(lines)
  local out = {}
  for i, line in ipairs(lines) do
    local ok, records = pcall(parselua, { line })
    if ok and records[1] ~= nil then
      out[#out + 1] = records[1]
    end
    if i % 50 == 0 then
      worker_pause()
    end
  end
  return out
end

-- A failed fetch leaves no record of an earlier one to be chosen.
local function empty_list(list)
  list.list, list.records = {}, {}
  list.selind, list.ind = 1, 1
end

function get_rallies(list, request)
  list.list, list.records = {}, {}
  -- A kept result stored after this request went is not in its reply.
  local mark = kept_stored_mark()
  local stat, lines = waitHttpGet(request)
  if stat < 0 then
    empty_list(list)
    global.rallies, global.rally = {}, {}
    return
  end
  global.rallies = rally_records(lines)
  global.rallies_mark = mark
  global:format_rally_list(list)
  clip_selection(list)
end

-- The chosen row's record becomes the rally to enter.
local function choose_rally(continue)
  return function(list, dlg)
    local record = list.records and list.records[list.selind]
    if type(record) ~= "table" or record.rally_id == nil then
      return true
    end
    if continue then
      record.continue = true
    end
    global.rally = { data = record, stored_mark = global.rallies_mark }
    gui_stack:push(rallydata_gui, 1)
    return true
  end
end

local function rally_list(top)
  return { type = "multilist", name = "list", rows = 17, top = top, sel = choose_rally(false) }
end

local function fetch_list(dlg, script)
  if not global.islogin then
    gui_stack:push(login_gui)
    return
  end
  -- Kept results go first, so that the lists show the rallies as the
  -- service has them with those results. The rows of the last showing go
  -- at once: chosen while the kept results are sent, a rally's start stage
  -- from before would have a stored stage driven again.
  local list = dlg.controls:rind("list")
  list.list, list.records = {}, {}
  createworker(function()
    send_kept_results(nil, coHttpGet)
    get_rallies(list, rally_request(script))
    show_outbox_news()
  end)
end

rally_gui = gui:create({
  title = "Online Rally",
  extent = center_extent(615, 19, 20),
  controls = {
    rally_list(21),
    { txt = "Continue Rally", sel = function()
      gui_stack:set(rallycont_gui)
      return true
    end },
    { txt = "Back", sel = close },
  },
})

function rally_gui:onenter()
  fetch_list(self, "rally.php")
end

rally_gui.escape = close

rallycont_gui = gui:create({
  title = "Continue Rally",
  extent = center_extent(600, 19, 20),
  controls = {
    rally_list(42),
    { txt = "Back", top = 399, sel = close },
  },
})
rallycont_gui.controls[1].sel = choose_rally(true)

function rallycont_gui:onenter()
  fetch_list(self, "rally_cont.php")
end

rallycont_gui.escape = close

---------------------------------------------------------------------------
-- The stage list
---------------------------------------------------------------------------

local function is_group_row(row)
  return type(row) == "table" and row[1] == "cargroups"
end

-- The car-group row: the row after the last stage, when it is one.
function rally_group_row(rally)
  local stages_ = type(rally) == "table" and rally.stages
  local n = tonumber(type(rally.data) == "table" and rally.data.num_stages)
  local row = stages_ and n and stages_[n + 1]
  if is_group_row(row) then
    return row
  end
end

-- Its group ids, without the fillers the service puts between them.
function rally_group_ids(row)
  local ids = {}
  for k = 2, #row do
    local f = row[k]
    if f ~= "<BR>" and f ~= "cargroups" and f ~= "" and tonumber(f) then
      ids[#ids + 1] = tonumber(f)
    end
  end
  return ids
end

local WETNESS_CHANGE = { ["50"] = "Damp", ["100"] = "Wet" }

local function yes_no(f)
  return f == "1" and "yes" or "no"
end

local function stage_cells(f)
  local s = stages[tonumber(f[2])]
  local wet = f[6]
  if wet == "0" or (type(s) == "table" and s.nowet) then
    wet = ""
  else
    wet = WETNESS_CHANGE[wet] or cell(wet)
  end
  local tyre = ""
  if f[8] ~= nil and f[8] ~= "" then
    tyre = level_name(tyres, f[8])
  end
  return {
    cell(f[1]), cell(f[3]), stages:get_surface(f[2]), level_name(stagewear, (tonumber(f[5]) or 0) - 1),
    wet, tyre, yes_no(f[9]) .. "," .. yes_no(f[10]),
  }
end

-- Row i of the rally is list row i - first + 1; a row too short to show
-- stays an empty row, so the rows after it keep their stage numbers.
function global:format_stage_list(list, first, stop)
  local rows = self.rally and self.rally.stages or {}
  first = first or 1
  stop = stop or #rows + 1
  list.header = { "#", "Name", "Surface", "Wear", "Ch.Wet", "Tyre Set", "Tyre/Setup" }
  list.cols = { 0, 20, 150, 210, 260, 310, 380 }
  local out = {}
  for i = first, stop - 1 do
    local f = rows[i]
    if type(f) == "table" and not is_group_row(f) then
      if #f >= 4 then
        out[i - first + 1] = stage_cells(f)
      else
        out[i - first + 1] = {}
      end
    end
  end
  list.list = out
end

---------------------------------------------------------------------------
-- The rally data
---------------------------------------------------------------------------

local function info(label)
  return { type = "option", txt = label, col = 85, enabled = false, skip = true, val = "" }
end

rallydata_gui = gui:create({
  title = "Rally",
  extent = center_extent(600, 19, 20),
  controls = {
    { txt = "Start", name = "enter", enabled = false },
    info("Description:"),
    info("Creator:"),
    info("Damage:"),
    info("Open-Close:"),
    info("Car Groups:"),
    { type = "multilist", name = "list", rows = 12 },
    { txt = "Back", sel = close },
  },
})
rallydata_gui.escape = close

local function standings_request(stage_no)
  return rally_request("rally.php", { rally_id = global.rally.id, stage_no = stage_no, accum = 1 })
end

-- Past stages' standings; their "Continue" comes back here.
rallydata_gui.controls[7].sel = function(list, dlg)
  local row = list.list[list.selind]
  if type(row) == "table" and row[1] ~= nil and row[1] ~= "" then
    gui_stack:push(resultafterstage_gui, standings_request(row[1]))
  end
  return true
end

local function group_names(row)
  local names = {}
  for _, id in ipairs(rally_group_ids(row)) do
    local g = cargroups[id]
    if type(g) == "table" and g.name ~= nil then
      names[#names + 1] = tostring(g.name)
    end
  end
  return table.concat(names, ", ")
end

local function fetch_stages(dlg)
  local rally = global.rally
  local list = dlg.controls:rind("list")
  list.list = {}
  list.selind, list.ind = 1, 1
  local stat, lines = waitHttpGet(rally_request("rally.php", { rally = rally.id }))
  if stat ~= NET_DONE then
    return
  end
  rally.stages = parsepipe(lines)
  global:format_stage_list(list, 1)
  list.selind, list.ind = rally.next or 1, rally.next or 1
  local row = rally_group_row(rally)
  if row then
    local groups = dlg.controls[6]
    groups.val = stringtrimlen(group_names(row), 420)
    groups:enable(false)
  end
  dlg.controls[1]:enable(true)
end

function rallydata_gui:onenter(msg)
  local rally = global.rally
  if msg == nil or type(rally) ~= "table" or type(rally.data) ~= "table" or rally.data.rally_id == nil then
    return
  end
  local r = rally.data
  rally.id = tonumber(r.rally_id)
  rally.next = tonumber(r.start_st) or 1
  rally.onstage = false
  rally.auth = false
  rawset(self, "title", "Rally: " .. cell(r.rally_name))
  local c = self.controls
  c[2].val = cell(r.description)
  c[3].val = cell(r.u_n)
  c[4].val = level_name(damage_levels, r.damage_id)
  c[5].val = short_time(r.open_time) .. " - " .. short_time(r.close_time)
  for i = 2, 6 do
    c[i]:enable(false)
  end
  createworker(fetch_stages, self)
end

rallydata_gui.controls[1].sel = function(start, dlg)
  if not start.enabled then
    return true
  end
  local rally = global.rally
  local password = rally.data.password
  if password ~= nil and password ~= "" and not rally.auth then
    gui_stack:set(rallypass_gui)
  else
    gui_stack:set(rallystage_gui)
  end
  return true
end

---------------------------------------------------------------------------
-- The rally password: compared with its digest here; it never leaves
---------------------------------------------------------------------------

rallypass_gui = gui:create({
  title = "Enter Rally Password: ",
  controls = {
    { type = "password", name = "password" },
  },
})

function rallypass_gui:onenter()
  local p = self.controls[1]
  p.txt, p.pw = "", ""
end

rallypass_gui.controls[1].sel = function(p, dlg)
  local expected = string.lower(cell(global.rally.data.password))
  if string.lower(hashstring(p.pw)) == expected then
    gui_stack:set(rallystage_gui)
  else
    gui_stack:set(badpass_gui)
  end
  return true
end

badpass_gui = gui:create({
  title = "Bad Password",
  controls = {
    { txt = "Retry", sel = function()
      gui_stack:set(rallypass_gui)
      return true
    end },
    { txt = "Back", sel = close },
  },
})
