-- Online rallies from the list to the last stage, against a scripted service
-- (fake_service) and the demo game folder: the lists and their cells, the
-- rally data, the password, the stage dialog, the stage start with its
-- checks, the reports while on stage, results, comments, standings and the
-- ends of legs and rallies.

local function record(fields)
  local r = { rally_id = 7, rally_name = "Autumn", u_n = "Org", description = "Leaves", damage_id = 3,
    num_stages = 3, password = "", leg_no = 1, num_legs = 1, open_time = "2009-03-20 10:00:00",
    close_time = "2009-03-29 18:30:00", start_st = 1, end_st = 4, prevcar = "", prevtyre = "", setup = "null",
    wear = "", stage_comment = 0 }
  for k, v in pairs(fields or {}) do
    r[k] = v
  end
  return r
end

-- A record as the service sends it: one table constructor.
local function line(r)
  local parts = {}
  for k, v in pairs(r) do
    parts[#parts + 1] = k .. "=" .. (type(v) == "string" and string.format("%q", v) or tostring(v))
  end
  return "{" .. table.concat(parts, ",") .. "}"
end

local STAGE_ROWS = "1|21|Falstone|1|1|0||||1\n2|41|Cote D'Arbroz|3|2|50||0|1|0\n3|10|Kaihuavaara|3|3|100||6|0|0"

-- The query of a request as a table, and its script.
local function query(path)
  local script, rest = string.match(path, "^plugin/%d+/([%w_]+%.php)%?(.*)$")
  local params = {}
  for k, v in string.gmatch(rest or "", "&([^=&]+)=([^&]*)") do
    params[k] = v
  end
  params.sess = string.match(rest or "", "^([^&]*)")
  return script, params
end

-- The service of these cases: the rally list, the stage list, and result
-- rows for everything else; `replies` overrides by a test on the path.
local function service(replies)
  replies = replies or {}
  return fake_service(function(path)
    for pattern, body in pairs(replies) do
      if string.find(path, pattern) then
        return body
      end
    end
    if string.sub(path, 1, #"plugin/data/") == "plugin/data/" then
      return testhost.demo_package(string.sub(path, #"plugin/data/" + 1))
    end
    local script, q = query(path)
    if script == "rally.php" and q.rally then
      return STAGE_ROWS
    elseif script == "rally.php" and q.stage_no == nil then
      return line(record())
    end
    return "x|0|Leader|5||||\nx|0|Leader|5|10|20|100|\nx|1|Me|3|11|22|101.5|nice\nx|0|Last|0|12|24|103|"
  end)
end

local function logged_in()
  global:readsettings()
  global.islogin, global.sess, global.version, global.player = true, "S3SS", "0.40.1460", "Me"
end


local function enter_rally(r)
  logged_in()
  gui_stack:push(rally_gui)
  settle()
  global.rallies = { r }
  global:format_rally_list(rally_gui.list)
  focus(rally_gui, "list")
  press("select")
  settle()
end

test("the rally list's cells; records without an id have no row", function()
  local list = { rows = 17, selind = 1, ind = 1 }
  global.rallies = {
    record({ num_legs = 1 }),
    { rally_name = "No id" },
    record({ rally_id = 8, rally_name = "Two legs", leg_no = 2, num_legs = 3, password = string.rep("a", 32),
      damage_id = 1 }),
  }
  global:format_rally_list(list)
  eq(list.header, { "Name", "Creator", "Damage", "Stages", "Pass", "Leg#", "Closing time" }, "header")
  eq(list.cols, { 0, 200, 340, 405, 455, 495, 530 }, "columns")
  eq(list.list, {
    { "Autumn", "Org", "Realistic", "3", "", "", "03-29 18:30" },
    { "Two legs", "Org", "Safe", "3", "yes", "2/3", "03-29 18:30" },
  }, "rows")
  eq(list.records[2].rally_id, 8, "second row is the third record")
end)

test("fetching the lists: replies kept, selection clipped, a failure empties everything", function()
  logged_in()
  local sent = service({ ["rally%.php%?S3SS&_h"] = line(record()) .. "\nnot a record\n" .. line(record({ rally_id = 9 })) })
  local list = rally_gui.list
  list.selind, list.ind = 5, 4
  gui_stack:push(rally_gui)
  settle()
  eq(#global.rallies, 2, "two records, the bad line dropped")
  eq({ list.selind, list.ind }, { 2, 2 }, "clipped to two rows")
  local script, q = query(sent[1])
  eq({ script, q.sess }, { "rally.php", "S3SS" }, "rally list request")
  ok(string.find(sent[1], "&_h=%x+$"), "signed")

  service({ ["rally_cont"] = "" })
  focus(rally_gui, "Continue Rally")
  press("select")
  settle()
  eq(gui_stack.curr, rallycont_gui, "continue list replaces the rally list")
  eq({ #rallycont_gui.list.list, rallycont_gui.list.selind, rallycont_gui.list.ind }, { 0, 1, 1 }, "empty list at 1")

  service({ ["rally_cont"] = false })
  global.rally = { data = record() }
  rallycont_gui:onenter()
  settle(2)
  netwait2_gui.result = -2 -- the player gives up at the retry prompt
  settle()
  eq({ global.rallies, global.rally }, { {}, {} }, "failure empties the rally state")
end)

-- The list is sent for again at each entry, after the kept results: its
-- rows of before (a rally's start stage from before a kept time was
-- stored) must not be chosen meanwhile, or a stored stage is driven again.
test("the rallies listed before cannot be chosen while the list is fetched again", function()
  logged_in()
  service()
  gui_stack:push(rally_gui)
  settle()
  eq(#rally_gui.list.list, 1, "listed")
  gui_stack:pop()
  keep_result({ rally_id = 7, stage_no = 1, _time1 = 10, _time2 = 20, _car_id = 0, time3 = 100, setup = "null" },
    "Autumn")
  -- The service slow to answer: the kept result on its way, silently.
  local status, slow = get_status, true
  get_status = function(id)
    return slow and NET_PENDING or status(id)
  end
  gui_stack:push(rally_gui)
  testhost.draw()
  eq(#rally_gui.list.list, 0, "no rows while fetched again")
  focus(rally_gui, "list")
  press("select")
  ok(gui_stack.curr == rally_gui, "no rally entered from the rows of before")
  slow = false
  settle()
  eq(#rally_gui.list.list, 1, "listed again")
  eq(kept_results(), {}, "the kept result sent")
end)

test("the stage list's cells", function()
  global.rally = { data = record({ num_stages = 5 }), stages = parsepipe(explode("\n",
    "1|21|Falstone|1|1|0||||1\n2|10|Kaihuavaara|2|2|50||6|1|0\n3|41|Cote|3|3|100||0|0|1\n4|99|Unknown|1|1|odd\n"
    .. "5|20|x\ncargroups|1")) }
  local list = {}
  global:format_stage_list(list)
  eq(list.header, { "#", "Name", "Surface", "Wear", "Ch.Wet", "Tyre Set", "Tyre/Setup" }, "header")
  eq(list.list, {
    { "1", "Falstone", "Gravel", "New", "", "", "no,yes" },
    { "2", "Kaihuavaara", "Snow", "Normal", "", "Snow", "yes,no" },
    { "3", "Cote", "Tarmac", "Worn", "Wet", "Tarmac Dry", "no,yes" },
    { "4", "Unknown", "gravel", "New", "odd", "", "no,no" },
    {},
  }, "rows: never wet shows no change, a short row stays blank")
  global:format_stage_list(list, 2, 4)
  eq(#list.list, 2, "rows 2 and 3 only")
end)

test("the rally data: filled on entry, groups from the car-group row, Start after the list", function()
  testhost.demo_game()
  cargroups[2] = { name = "Rally2" }
  local groups = { [true] = STAGE_ROWS .. "\ncargroups|1|<BR>|2||", [false] = STAGE_ROWS }
  for _, with_groups in ipairs({ true, false }) do
    service({ ["&rally="] = groups[with_groups] })
    rallydata_gui.enter:enable(false) -- as on the first entry: only the stage list enables it
    enter_rally(record())
    eq(gui_stack.curr, rallydata_gui, "data dialog")
    eq(rallydata_gui.title, "Rally: Autumn", "title")
    eq(rallydata_gui.controls[5].val, "03-20 10:00 - 03-29 18:30", "open-close")
    eq(rallydata_gui.enter.enabled, true, "Start enabled once the stages arrived")
    eq(#global.rally.stages, with_groups and 4 or 3, "stage rows kept")
    if with_groups then
      eq(rallydata_gui.controls[6].val, "Default, Rally2", "car groups")
    else
      eq(rallydata_gui.controls[6].val, "Default, Rally2", "car groups left as they were")
    end
    eq({ global.rally.next, global.rally.onstage, global.rally.auth }, { 1, false, false }, "rally state")
    gui_stack:pop()
  end
  cargroups[2] = nil
end)

test("a password is asked at every Start; a wrong one leads to Bad Password", function()
  testhost.demo_game()
  local sent = service()
  enter_rally(record({ password = hashstring("secret") }))
  for _, c in ipairs({ { "wrong", badpass_gui }, { "secret", rallystage_gui } }) do
    gui_stack:set(rallydata_gui)
    focus(rallydata_gui, "enter")
    press("select")
    eq(gui_stack.curr, rallypass_gui, "password asked")
    eq(rallypass_gui.controls[1].pw, "", "cleared")
    for i = 1, #c[1] do
      type_char(string.byte(c[1], i))
    end
    press("select")
    eq(gui_stack.curr, c[2], c[1])
  end
  for _, path in ipairs(sent) do
    ok(not string.find(path, "secret", 1, true), "the password never leaves: " .. path)
  end
end)

-- The rally entered and its stage dialog current, with the car and physics
-- packages the service would send.
local function at_stage_dialog(r, replies)
  testhost.demo_game()
  serve_packages({}, true)
  local sent = service(replies)
  enter_rally(r)
  gui_stack:set(rallystage_gui)
  settle()
  return sent
end

test("the stage dialog: car only at stage 1, tyre and setup as the row allows, prescribed tyre", function()
  at_stage_dialog(record())
  local d = rallystage_gui
  local seen = {}
  for stage = 1, 3 do
    global.rally.next = stage
    d:readstage()
    seen[stage] = { d.starter.txt, d.starter.val, d.car.enabled, d.tyre.enabled, d.setup.enabled, d.tyre.id }
  end
  eq(seen, {
    { "Start stage 1:", "Falstone", true, false, true, 0 },
    { "Start stage 2:", "Cote D'Arbroz", false, true, false, 0 },
    { "Start stage 3:", "Kaihuavaara", false, false, false, 6 },
  }, "per stage")
  eq(d.car.values[7] ~= nil and d.car.values[0] ~= nil, true, "no car-group row: all groups' cars")
end)

test("weather and wetness from the wetness code", function()
  for _, c in ipairs({
    -- wetness code, stage, weather, wetness, wear code, wear
    { "3", 21, 2, 2, "3", 2 },
    { "2", 21, 0, 1, "1", 0 },
    { "1", 21, 0, 0, "2", 1 },
    { "3", 10, 2, 0, "1", 0 },  -- never wet: dry, the weather as computed
    { "2", 32, 0, 0, "1", 0 },  -- no rain
  }) do
    local weather, wetness, wear = stage_conditions({ "1", tostring(c[2]), "x", c[1], c[5] }, c[2])
    eq({ weather, wetness, wear }, { c[3], c[4], c[6] }, "code " .. c[1] .. " on " .. c[2])
  end
end)

-- Captures what the host would be asked to do.
local function record_host()
  local host = { replay = {}, starts = {} }
  setreplayname = function(name) host.replay[#host.replay + 1] = name end
  StartStage = function(...) host.starts[#host.starts + 1] = { ... } end
  return host
end

local function drive(cp1, cp2, finish)
  testhost.frame()
  testhost.checkpoint(cp1, 1, "Me")
  testhost.checkpoint(cp2, 2, "Me")
  testhost.result(cp1, cp2, finish, "Me")
  settle()
end

local function start_stage()
  focus(rallystage_gui, "starter")
  press("select")
  settle(10)
end

-- From a stage's results through the standings, as the player goes on.
local function continue_past_results()
  focus(rallystageresult_gui, "Continue")
  press("select")
  settle()
  focus(resultafterstage_gui, "Continue")
  press("select")
  settle()
end

test("a rally driven to the end: requests, results, comment, standings, leg and rally end", function()
  local sent = at_stage_dialog(record({ rally_name = "Autumn", num_stages = 3, end_st = 4, stage_comment = 1 }))
  local host = record_host()
  global.settings.splits.show = "true"
  for stage = 1, 3 do
    local before = #sent
    start_stage()
    eq(#host.starts, stage, "stage " .. stage .. " started")
    drive(10.25, 20.5, 100.75)
    eq(host.replay[#host.replay], "grn_Autumn_st" .. stage .. "_5", "replay name")
    eq(gui_stack.curr, rallystageresult_gui, "stage results")
    local rows = rallystageresult_gui.list.list
    eq(rows[2], { "*", "2", "Me", cars[3].name, "1:41.500", "01.500" }, "own row")
    -- The requests of one stage, by their parameters and values.
    local got = {}
    for i = before + 1, #sent do
      local script, q = query(sent[i])
      if script == "rally.php" then
        q.sess, q._h = nil, nil
        got[#got + 1] = repr(q)
      end
    end
    table.sort(got)
    local n, car, tyre = tostring(stage), tostring(global.carid), tostring(global.tyreid)
    local wanted = {
      repr({ car_id = car, rally_id = "7", stage_no = n, stage_progress = "-1", tyre_id = tyre }),
      repr({ rally_id = "7", split_class = "false", split_pos = "3", stage_no = n, time1 = "10.25" }),
      repr({ rally_id = "7", split_class = "false", split_pos = "3", stage_no = n, time2 = "20.5" }),
      repr({ _car_id = car, _time1 = "10.25", _time2 = "20.5", _tyre_id = tyre, rally_id = "7", setup = "null",
        stage_no = n, time3 = "100.75", wear = urlescape(gettyredata()) }),
      repr({ cp = "3", rally_id = "7", split_class = "false", split_pos = "3", stage_no = n, time = "100.75" }),
    }
    table.sort(wanted)
    eq(got, wanted, "the requests of stage " .. stage)
    focus(rallystageresult_gui, "Continue")
    press("select")
    eq(gui_stack.curr, comment_gui, "comment asked before the standings")
    type_char(string.byte("g"))
    press("select")
    settle()
    eq(gui_stack.curr, resultafterstage_gui, "standings")
    local _, q = query(sent[#sent])
    eq({ q.comment, q.stage_no }, { "g", tostring(stage) }, "comment request")
    eq(resultafterstage_gui.list.list, {
      { " ", "1", "Leader", cars[5].name, "00.000", "00.000" },
      { "*", "2", "Me", cars[3].name, "01.500", "01.500" },
      { " ", "3", "Last", cars[0].name, "03.000", "01.500" },
    }, "standings: Diff 1 to the leader, Diff -1 to the row above")
    eq(resultafterstage_gui.list.selind, 2, "own row selected")
    focus(resultafterstage_gui, "Continue")
    press("select")
    settle()
  end
  -- One leg: its end is the rally's end, and that is what the player sees.
  eq(gui_stack.curr, finished_gui, "Rally Finished")
end)

test("a leg ends at end_st; the front end drawn on stage disqualifies; no finish disqualifies", function()
  for _, c in ipairs({
    { "finish", function() drive(10, 20, 95.5) end, leg_finished_gui },
    { "menu drawn", function() testhost.frame() settle() end, disqualified_gui },
    { "no finish", function() testhost.frame() testhost.result(10, 0, 0, "Me") settle() end, disqualified_gui },
  }) do
    at_stage_dialog(record({ end_st = 2 }))
    record_host()
    start_stage()
    c[2]()
    if gui_stack.curr == rallystageresult_gui then continue_past_results() end
    eq(gui_stack.curr, c[3], c[1])
    gui_stack:pop()
    eq(gui_stack.curr, rally_gui, c[1] .. ": OK returns to the rally list")
  end
end)

test("files that do not match block the start with Physics Changed", function()
  at_stage_dialog(record())
  local host = record_host()
  local real = stages.check_ini
  stages.check_ini = function() return false end
  start_stage()
  stages.check_ini = real
  eq(#host.starts, 0, "not started")
  eq(rallystage_gui.starter.val, "Falstone Physics Changed", "starter")
end)

test("a result upload that fails is offered again with the same times", function()
  local sent = at_stage_dialog(record(), { ["time3="] = false })
  record_host()
  start_stage()
  drive(10, 20, 99)
  eq(gui_stack.curr, netwait2_gui, "retry prompt")
  local first
  for _, path in ipairs(sent) do
    if string.find(path, "time3=", 1, true) then
      first = path
    end
  end
  ok(first, "the upload was sent")
  local again = service()
  netwait2_gui.result = 2
  settle(8)
  eq(gui_stack.curr, rallystageresult_gui, "results after the retry")
  eq(again[1], first, "sent again, the same request")
  eq(#rallystageresult_gui.list.list, 3, "results shown")
end)

test("rankings: own row selected and centred; bad times are dropped", function()
  local rows = {}
  for i = 1, 15 do
    rows[i] = { "x", i == 12 and "1" or "0", "D" .. i, "0", "", "", tostring(60 + i) }
  end
  table.insert(rows, 3, { "x", "0", "Bad", "0", "", "", "nan" })
  table.insert(rows, 4, { "x", "0", "Neg", "0", "", "", "-5" })
  table.insert(rows, 5, { "x", "0", "Huge", "0", "", "", "1e300" })
  local list = { rows = 15 }
  global.format_hotlap_results(rows, list)
  eq(#list.list, 15, "bad rows dropped")
  eq({ list.selind, list.ind }, { 12, 5 }, "row 12 of 15 scrolls to 5")
  eq(list.list[12][1], "*", "own row marked")
  eq({ list.list[1][5], list.list[2][6] }, { "1:01.000", "01.000" }, "time and gap")
end)

test("after the preparation of a stage, the four checks pass on every one of the 37 stages", function()
  testhost.demo_game()
  global:readsettings()
  serve_packages({}, true)
  global:prestart(20, 3, 3, 0, 0, true)
  local failed = {}
  local n = 0
  for id = stages.min, stages.max do
    if stages[id] then
      n = n + 1
      if not stage_files_match(id, 3) then
        failed[#failed + 1] = id
      end
    end
  end
  eq({ n, failed }, { 37, {} }, "stages checked, stages failing")
  ok(not stage_files_match(20, 4), "another car than the one installed fails")
  fixture_write("Maps\\track-20_O.mat", "changed")
  ok(not stage_files_match(20, 3), "a changed track fails")
end)

test("continued at a leg's start: the last setup, tyre wear and tyre come back", function()
  testhost.demo_game()
  local wear = string.rep("B", 43) .. "=" -- as gettyredata writes one: 44 characters
  at_stage_dialog(record({ continue = true, start_st = 2, prevcar = "0", prevtyre = "4",
    setup = hashfile("savedgames\\0slot_gravel.lsp"), wear = wear }))
  local d = rallystage_gui
  global.rally.next = 2
  d:readstage()
  eq({ d.setup.val, d.setup.setup }, { "0slot_gravel.lsp", "0slot_gravel.lsp" }, "setup found by its digest")
  eq(d.tyre.id, 0, "stage 2 prescribes tyre 0 over the previous tyre")
  local given
  local real = settyredata
  settyredata = function(text) given = text end
  global.rally.data.wear = "short"
  d:readstage()
  eq(given, nil, "a short wear text is not handed back")
  global.rally.data.wear = wear
  global.rally.next, global.rally.data.start_st = 3, 3
  d:readstage()
  settyredata = real
  eq({ given, d.tyre.id }, { wear, 6 }, "wear handed back; stage 3 prescribes snow tyres")
end)

---------------------------------------------------------------------------
-- A stage time reaches its rally once, whatever the player presses and
-- whatever the network does
---------------------------------------------------------------------------

-- The stage preparation without the game's files (the cases below are about
-- what happens around it): a few frames of work, then every check passes.
local function quick_preparation()
  global.co_prestart = function(self, stageid, carid, damageid, tyreid, weatherid, tyredam, setup)
    for _ = 1, 3 do
      worker_pause()
    end
    self.setup = setup
  end
  stage_files_match = function()
    return true
  end
end

local function params_of(sent, test)
  local out = {}
  for i, path in ipairs(sent) do
    local script, q = query(path)
    if script == "rally.php" and test(q) then
      q.index = i
      out[#out + 1] = q
    end
  end
  return out
end

local function reports(sent)
  return params_of(sent, function(q) return q.stage_progress ~= nil end)
end

local function uploads(sent)
  return params_of(sent, function(q) return q.time3 ~= nil end)
end

test("keys while a rally stage is prepared: Exit cancels it, other entries change nothing", function()
  for _, c in ipairs({
    { "Exit", function()
      focus(rallystage_gui, "Exit")
      press("select")
    end },
    { "a stage-list row", function()
      focus(rallystage_gui, "list")
      press("select")
    end },
    { "the Car chooser and stepping the car", function()
      focus(rallystage_gui, "car")
      press("right")
      press("select")
    end },
  }) do
    local sent = at_stage_dialog(record())
    quick_preparation()
    local host = record_host()
    local car = rallystage_gui.car.id
    focus(rallystage_gui, "starter")
    press("select")
    c[2]()
    local exited = c[1] == "Exit"
    if exited then
      -- Another rally entered and its stage dialog shown while the first
      -- start still prepares.
      local stages_ = global.rally.stages
      global.rally = { data = record({ rally_id = 8, rally_name = "Other" }), id = 8, next = 1, onstage = false,
        stages = stages_ }
      gui_stack:push(rallystage_gui)
    end
    settle(20)
    ok(gui_stack.curr == rallystage_gui, c[1] .. ": the stage dialog stays current, not " .. gui_stack.curr.title)
    eq(#host.starts, exited and 0 or 1, c[1] .. ": stages handed to the host")
    testhost.frame()
    testhost.result(10, 20, 95, "Me")
    settle()
    local r, u = reports(sent), uploads(sent)
    if exited then
      eq({ #r, #u }, { 0, 0 }, c[1] .. ": no report and no time for either rally")
    else
      eq({ r[1].rally_id, r[1].stage_no, r[1].car_id }, { "7", "1", tostring(car) }, c[1] .. ": report")
      eq({ u[1].rally_id, u[1].stage_no, u[1]._car_id }, { "7", "1", tostring(car) }, c[1] .. ": upload")
    end
  end
end)

test("keys while a hotlap is prepared: Back cancels it, stepping the stage changes nothing", function()
  for _, c in ipairs({
    { "Back", function()
      focus(hotlap_gui, "Back")
      press("select")
    end, 0 },
    { "stepping Stage", function()
      focus(hotlap_gui, "map")
      press("right")
      press("select")
    end, 1 },
  }) do
    testhost.demo_game()
    logged_in()
    quick_preparation()
    local sent = service()
    local host = record_host()
    gui_stack:push(hotlap_gui)
    hotlap_gui.map:reset(21, hotlap_gui)
    focus(hotlap_gui, "starter")
    press("select")
    c[2]()
    settle(20)
    eq(#host.starts, c[3], c[1] .. ": stages handed to the host")
    if c[3] == 1 then
      eq({ gui_stack.curr.title, hotlap_gui.map.id, host.starts[1][1] }, { "Hotlap Rank", 21, 21 }, c[1] .. ": Falstone kept")
      testhost.result(30, 60, 83.5, "Ann")
      settle()
      eq(host.replay[1], "Ann_grn_hotlap_Falstone_1:23.500_5", c[1] .. ": replay named after the stage driven")
      ok(gui_stack.curr == hotlapresult_gui, c[1] .. ": the result reaches its dialog, not " .. gui_stack.curr.title)
    end
    gui_stack.curr, gui_stack.ind = main_gui, 0
  end
end)

local function kept_files()
  return (listfiles("grndata\\results\\*.txt"))
end

local function remove_kept()
  for _, name in ipairs(kept_files()) do
    os.remove("grndata\\results\\" .. name)
  end
end

-- A stage driven while the upload fails; the player gives up at the retry
-- prompt and goes on to the stage dialog of the next stage.
local function drive_lost_upload(r)
  local sent = at_stage_dialog(r or record(), { ["time3="] = false })
  quick_preparation()
  record_host()
  start_stage()
  drive(10.25, 20.5, 100.75)
  eq(gui_stack.curr, netwait2_gui, "retry prompt")
  netwait2_gui.result = -2
  settle()
  return sent
end

test("an upload given up at the retry prompt is kept on disk and sent first at the next stage start", function()
  local real_flush, flushed = flush_to_disk, 0
  flush_to_disk = function(f)
    flushed = flushed + 1
    return real_flush(f)
  end
  local sent = drive_lost_upload()
  flush_to_disk = real_flush
  ok(flushed >= 1, "the kept file reached the disk before its rename")
  eq(gui_stack.curr.title, "Rally Stage Results", "results dialog")
  eq(rallystageresult_gui.text.txt, KEPT_LINE, "the player is told the time was kept")
  eq(kept_files(), { "rally7_stage1_" .. hashstring("Me") .. ".txt" }, "one file for the result")
  local first = uploads(sent)[1]
  continue_past_results()
  eq({ gui_stack.curr.title, global.rally.next }, { "Rally: Autumn", 2 }, "on to stage 2")

  local again = service()
  start_stage()
  local u, r = uploads(again), reports(again)
  ok(#u == 1 and #r == 0, "only the kept upload sent before the stage: " .. #u .. " " .. #r)
  for _, k in ipairs({ "rally_id", "stage_no", "_time1", "_time2", "time3", "_car_id", "_tyre_id", "wear", "setup" }) do
    eq(u[1][k], first[k], "kept " .. k)
  end
  eq(u[1].index, 1, "the kept result goes first")
  eq(kept_files(), {}, "removed once the service stored it")
  testhost.frame()
  eq(reports(again)[1].stage_no, "2", "then stage 2 is reported")
end)

test("a kept result the service does not take blocks the next start and stays", function()
  drive_lost_upload()
  for _, d in ipairs({ rallystageresult_gui, resultafterstage_gui }) do
    focus(d, "Continue")
    press("select")
    settle()
  end
  local host = record_host()
  local again = service({ ["time3="] = "0 The service cannot store this now" })
  focus(rallystage_gui, "starter")
  press("select")
  settle()
  eq({ gui_stack.curr.title, netwait2_gui.err }, { "Communicating", "The service cannot store this now" },
    "the service's word")
  netwait2_gui.result = -2
  settle()
  eq(#host.starts, 0, "stage 2 not started")
  eq(rallystage_gui.starter.val, "Cote D'Arbroz Kept time not sent", "the player sees why")
  eq(kept_files(), { "rally7_stage1_" .. hashstring("Me") .. ".txt" }, "still kept")
  eq(#reports(again), 0, "nothing of stage 2 sent")
end)

test("a kept result goes before the rally lists, and after a login", function()
  drive_lost_upload()
  local sent = service()
  gui_stack:set(rally_gui)
  settle()
  eq(#uploads(sent), 1, "sent once")
  eq(uploads(sent)[1].index, 1, "before the list")
  eq(kept_files(), {}, "removed")

  drive_lost_upload()
  -- Another player's kept result stays where it is.
  fixture_write("grndata\\results\\rally9_stage4.txt", "{player=\"Else\",rally_id=\"9\",stage_no=\"4\",time3=\"5\"}\n")
  sent = service()
  send_kept_results_later()
  settle()
  eq(#uploads(sent), 1, "the player's own result sent after the login")
  eq(kept_files(), { "rally9_stage4.txt" }, "only the other player's is left")
end)

-- A login as the player makes it: by hand, auto-login off (the default), so
-- the settings keep no name. The service's session is "S-" .. name.
local function login_by_hand(name)
  global:readsettings()
  global.version = "0.40.1460"
  eq(global.settings.login.auto, "false", "auto-login off")
  gui_stack.curr, gui_stack.ind = main_gui, 0
  gui_stack:push(login_gui)
  for i = 1, #name do
    type_char(string.byte(name, i))
  end
  press("select")
  for _, c in ipairs({ 112, 119 }) do
    type_char(c)
  end
  press("select")
  settle()
  eq({ global.islogin, global.sess }, { true, "S-" .. name }, name .. " logged in")
  gui_stack.curr, gui_stack.ind = main_gui, 0
end

-- The service as seen by two players on one machine: a session each.
local function players_service(replies)
  replies = replies or {}
  replies["login%.php%?name=Ann"] = "S-Ann"
  replies["login%.php%?name=Bob"] = "S-Bob"
  return service(replies)
end

-- Into the rally's stage dialog through the rally list, which sends the
-- kept results of the session first.
local function through_the_list(r)
  gui_stack:push(rally_gui)
  settle()
  global.rallies = { r or record() }
  global:format_rally_list(rally_gui.list)
  focus(rally_gui, "list")
  press("select")
  settle()
  gui_stack:set(rallystage_gui)
  settle()
end

-- Stage 1 driven in the session logged in, its upload lost and given up.
local function drive_and_give_up()
  quick_preparation()
  record_host()
  start_stage()
  drive(10.25, 20.5, 100.75)
  eq(gui_stack.curr, netwait2_gui, "retry prompt")
  netwait2_gui.result = -2
  settle()
  eq(rallystageresult_gui.text.txt, KEPT_LINE, "the time was kept")
end

local function uploads_of(sent, sess)
  local out = {}
  for _, u in ipairs(uploads(sent)) do
    if u.sess == sess then
      out[#out + 1] = u
    end
  end
  return out
end

test("a kept time is sent only in a session of the player who drove it; two players, two files", function()
  testhost.demo_game()
  serve_packages({}, true)
  players_service({ ["time3="] = false })
  login_by_hand("Ann")
  through_the_list()
  drive_and_give_up()
  eq(#kept_files(), 1, "Ann's time kept")

  -- Bob logs in on the same machine and opens the rallies: nothing of Ann's
  -- goes out under his session.
  local sent = players_service({ ["time3="] = false })
  login_by_hand("Bob")
  through_the_list()
  eq(#uploads(sent), 0, "no upload in Bob's session")
  eq(#kept_files(), 1, "Ann's time still kept")
  -- Bob drives the same stage and his upload is lost too: his own file.
  drive_and_give_up()
  eq(#kept_files(), 2, "one file for each player's time of the stage")

  -- Ann again: her time goes under her session, once; Bob's stays.
  sent = players_service()
  login_by_hand("Ann")
  settle()
  eq(#uploads(sent), 1, "the login sends Ann's time")
  eq(uploads(sent)[1].sess, "S-Ann", "in Ann's session")
  through_the_list()
  eq(#uploads(sent), 1, "sent once")
  eq(#kept_files(), 1, "Bob's file left")
  sent = players_service()
  login_by_hand("Bob")
  settle()
  eq({ #uploads(sent), #uploads_of(sent, "S-Bob"), #kept_files() }, { 1, 1, 0 }, "Bob's in his own session")
end)

test("kept files of the earlier form: one naming a player is that player's, one naming nobody is never sent", function()
  testhost.demo_game()
  serve_packages({}, true)
  fixture_write("grndata\\results\\rally7_stage1.txt",
    "{player=\"\",rally_id=\"7\",stage_no=\"1\",_time1=\"10\",_time2=\"20\",time3=\"95\"}\n")
  fixture_write("grndata\\results\\rally8_stage1.txt",
    "{player=\"Ann\",rally_id=\"8\",stage_no=\"1\",_time1=\"10\",_time2=\"20\",time3=\"96\"}\n")
  local sent = players_service()
  login_by_hand("Bob")
  through_the_list()
  eq(#uploads(sent), 0, "neither goes out in Bob's session")
  sent = players_service()
  login_by_hand("Ann")
  through_the_list()
  local u = uploads(sent)
  eq({ #u, u[1] and u[1].rally_id, u[1] and u[1].sess }, { 1, "8", "S-Ann" }, "Ann's goes out in her session")
  eq(kept_files(), { "rally7_stage1.txt" }, "the one without a driver stays")
end)

-- A kept file of the player "Me", as this version writes it.
local function kept_fixture(rally_id, stage_no, time3)
  local path = "grndata\\results\\rally" .. rally_id .. "_stage" .. stage_no .. "_" .. hashstring("Me") .. ".txt"
  fixture_write(path, "{player=\"Me\",rally_id=\"" .. rally_id .. "\",stage_no=\"" .. stage_no
    .. "\",_time1=\"10\",_time2=\"20\",_car_id=\"3\",_tyre_id=\"0\",time3=\"" .. time3 .. "\"}\n")
  return path
end

test("a kept result the service refuses holds back no other; its word is kept and said once", function()
  testhost.demo_game()
  serve_packages({}, true)
  logged_in()
  kept_fixture(5, 1, 90)
  kept_fixture(7, 1, 95)
  kept_fixture(9, 2, 99)
  local sent = service({ ["rally_id=5&"] = "0 This rally is closed" })
  gui_stack:push(rally_gui)
  settle()
  eq(#uploads(sent), 3, "each tried")
  eq(#kept_files(), 1, "the other two stored")
  ok(string.find(_error_str, "This rally is closed", 1, true), "the service's word said: " .. _error_str)
  ok(string.find(fixture_read("grndata\\results\\" .. kept_files()[1]), "This rally is closed", 1, true),
    "and kept with the file")
  -- The same word again is no news.
  _error_str = ""
  sent = service({ ["rally_id=5&"] = "0 This rally is closed" })
  send_kept_results_later()
  settle()
  eq({ #uploads(sent), outbox_news() }, { 1, nil }, "tried again, said once")
end)

test("a kept file too long or damaged is set aside once and said, and holds back nothing", function()
  testhost.demo_game()
  serve_packages({}, true)
  logged_in()
  for _, c in ipairs({
    { "damaged", "{player=\"Me\",rally_id=\"7\",stage_" },
    { "too long", "{player=\"Me\",rally_id=\"7\",stage_no=\"1\",time3=\"9\",wear=\"" .. string.rep("A", 40000) .. "\"}\n" },
    { "not a record", "return 1\n" },
  }) do
    remove_kept()
    local bad = "grndata\\results\\rally7_stage1.txt"
    fixture_write(bad, c[2])
    kept_fixture(8, 1, 95)
    local sent = service()
    send_kept_results_later()
    settle()
    eq(#uploads(sent), 1, c[1] .. ": the good one sent")
    eq(kept_files(), {}, c[1] .. ": nothing left to send")
    eq(fixture_read("grndata\\results\\rally7_stage1.bad"), c[2], c[1] .. ": set aside as it was")
    local said = outbox_news() or ""
    ok(string.find(said, "set aside", 1, true), c[1] .. ": the player is told: " .. said)
    ok(string.find(fixture_read("grndata\\error.log") or "", "rally7_stage1.txt", 1, true), c[1] .. ": logged")
  end
end)

test("a stage whose kept time the start sends is not driven again: the next stage is shown", function()
  local sent = at_stage_dialog(record())
  quick_preparation()
  local host = record_host()
  -- The service did not have stage 1 when the list came, so the rally is
  -- entered at stage 1; stage 1's time is kept.
  kept_fixture(7, 1, 95)
  start_stage()
  eq(#uploads(sent), 1, "the kept time sent")
  eq(#host.starts, 0, "stage 1 not started again")
  eq({ gui_stack.curr.title, global.rally.next, rallystage_gui.starter.txt }, { "Rally: Autumn", 2, "Start stage 2:" },
    "the dialog shows stage 2")
  start_stage()
  eq({ #host.starts, host.starts[1] and host.starts[1][1] }, { 1, 41 }, "then stage 2 starts")
  testhost.frame()
  eq(reports(sent)[1].stage_no, "2", "and is reported as stage 2")
end)

test("a kept time stored by the send after a login, between the list and Start, is not driven again", function()
  local sent = at_stage_dialog(record())
  quick_preparation()
  local host = record_host()
  -- The list came without stage 1; its kept time then goes in the
  -- background, and the start's own send finds nothing left to send.
  kept_fixture(7, 1, 95)
  send_kept_results_later()
  settle()
  eq(#uploads(sent), 1, "the kept time sent in the background")
  start_stage()
  eq(#uploads(sent), 1, "not sent again")
  eq(#host.starts, 0, "stage 1 not started again")
  eq({ global.rally.next, rallystage_gui.starter.txt }, { 2, "Start stage 2:" }, "the dialog shows stage 2")
  start_stage()
  eq({ #host.starts, host.starts[1] and host.starts[1][1] }, { 1, 41 }, "then stage 2 starts")
end)

test("the kept-times view: the player's own and those of no known driver; send now and discard, each asked once", function()
  testhost.demo_game()
  serve_packages({}, true)
  logged_in()
  local own = kept_fixture(7, 1, 95)
  fixture_write("grndata\\results\\rally8_stage2.txt",
    "{player=\"\",rally_id=\"8\",stage_no=\"2\",_time1=\"10\",_time2=\"20\",time3=\"96.5\"}\n")
  fixture_write("grndata\\results\\rally9_stage1_x.txt", "{player=\"Else\",rally_id=\"9\",stage_no=\"1\",time3=\"5\"}\n")
  local sent = service({ ["rally_id=7&"] = "0 This rally is closed" })
  gui_stack:push(kept_gui)
  settle()
  local list = kept_gui.list
  eq(#list.list, 2, "Else's time is not shown")
  eq({ list.list[1][2], list.list[1][3], list.list[2][2], list.list[2][5] }, { "1", "1:35.000", "2", "driver unknown" },
    "rally 7 stage 1, then the time of no known driver")

  -- Send now on the own time the service refuses: its word, the file stays.
  list.selind = 1
  focus(kept_gui, "send")
  press("select")
  settle()
  eq({ gui_stack.curr, netwait2_gui.err }, { netwait2_gui, "This rally is closed" }, "the retry prompt says why")
  netwait2_gui.result = -2
  settle()
  eq(kept_gui.text.txt, "Not stored: This rally is closed", "the service's word")
  ok(fixture_read(own) ~= nil, "still kept")
  eq(kept_gui.list.list[1][5], "This rally is closed", "shown in the list")

  -- The time of no known driver: asked first, then sent as this player's.
  list.selind = 2
  press("select")
  settle()
  eq(#uploads(sent), 1, "asked, not sent")
  press("select")
  settle()
  local u = uploads(sent)
  eq({ #u, u[2] and u[2].rally_id, u[2] and u[2].sess }, { 2, "8", "S3SS" }, "sent in this session")
  eq(kept_gui.text.txt, "Stored.", "stored")
  eq(fixture_read("grndata\\results\\rally8_stage2.txt"), nil, "the old file gone")

  -- Discard, asked once.
  list.selind = 1
  focus(kept_gui, "discard")
  press("select")
  ok(fixture_read(own) ~= nil, "asked, not dropped")
  press("select")
  eq({ fixture_read(own), kept_gui.text.txt }, { nil, "Discarded. No kept times." }, "dropped, the last one")
  ok(fixture_read("grndata\\results\\rally9_stage1_x.txt") ~= nil, "Else's time untouched")
end)

-- With no kept time there is nothing to send or discard: the view says so
-- and offers no action, before and after the last one is discarded.
test("the kept-times view with none kept says so and offers neither Send now nor Discard", function()
  testhost.demo_game()
  serve_packages({}, true)
  logged_in()
  service()
  local function shows(what)
    local texts = "|" .. table.concat(screen_texts(), "|") .. "|"
    local has = { string.find(texts, "No kept times.|", 1, true) ~= nil }
    for _, word in ipairs({ "Send now", "Discard", "Rally" }) do
      has[#has + 1] = string.find(texts, "|" .. word .. "|", 1, true) ~= nil
    end
    eq(has, what.expected, what.case .. ": " .. texts)
  end
  gui_stack:push(kept_gui)
  settle()
  shows({ case = "none kept", expected = { true, false, false, false } })
  gui_stack:pop_mute()

  local path = kept_fixture(7, 1, 95)
  gui_stack:push(kept_gui)
  settle()
  shows({ case = "one kept", expected = { false, true, true, true } })
  kept_gui.list.selind = 1
  focus(kept_gui, "discard")
  press("select")
  press("select")
  eq(fixture_read(path), nil, "discarded")
  eq(kept_gui.text.txt, "Discarded. No kept times.", "said, and that none is left")
  shows({ case = "the last one discarded", expected = { true, false, false, false } })
end)

-- What a reply to the upload may be; only the result rows with the player's
-- own time say it is stored.
local UPLOAD_REPLIES = {
  { "an empty body", "", false },
  { "an error page", "<html>\n<body>502 Bad Gateway</body>\n</html>", false },
  { "a line that is not rows", "1", false },
  { "rows without the player", "x|0|Leader|5|10|20|100|", false },
  { "the player's row without a time", "x|0|Leader|5|10|20|100|\nx|1|Me|3|11|22||", false },
  { "the result rows", "x|0|Leader|5|10|20|100|\nx|1|Me|3|11|22|101.5|", true },
}

test("an upload counts as stored only when the reply holds the player's own time", function()
  for _, c in ipairs(UPLOAD_REPLIES) do
    local sent = at_stage_dialog(record(), { ["time3="] = c[2] })
    quick_preparation()
    record_host()
    start_stage()
    drive(10.25, 20.5, 100.75)
    eq(gui_stack.curr.title, "Rally Stage Results", c[1] .. ": results dialog")
    eq(#kept_files() == 0, c[3], c[1] .. ": file gone only when stored")
    eq(rallystageresult_gui.text.txt, c[3] and "" or KEPT_LINE, c[1] .. ": what the player reads")
    -- Sent again at the next start: the same reply keeps it again.
    if not c[3] then
      continue_past_results()
      local again = service({ ["time3="] = c[2] })
      start_stage()
      eq(#uploads(again), 1, c[1] .. ": sent again")
      eq(#kept_files(), 1, c[1] .. ": still kept")
      remove_kept()
    end
    gui_stack.curr, gui_stack.ind = main_gui, 0
  end
end)

test("a frame between the result and the next menu draw does not disqualify a player not logged in", function()
  local sent = at_stage_dialog(record())
  quick_preparation()
  local host = record_host()
  start_stage()
  testhost.frame()
  global.islogin = false
  testhost.clear_calls()
  testhost.result(10, 20, 95, "Me")
  eq(drawn({ "WriteGameMessage" }), { "WriteGameMessage Result not sent 3 20 170" }, "not sent")
  testhost.frame()
  settle()
  eq({ gui_stack.curr.title, global.rally.next }, { "Rally: Autumn", 2 }, "on to stage 2, not disqualified")
  local r = reports(sent)
  eq(r[#r].stage_no, "1", "no report of stage 2")
  eq(#host.starts, 1, "one stage started")
end)

test("a rally list line that cannot be evaluated is dropped, the others kept", function()
  logged_in()
  service({ ["rally%.php%?S3SS&_h"] = line(record()) .. "\n{[nil]=1}\n" .. line(record({ rally_id = 9 })) })
  local list = rally_gui.list
  list.records = { record({ rally_id = 1 }) }
  gui_stack:push(rally_gui)
  settle()
  eq(#global.rallies, 2, "two records")
  eq({ list.records[1].rally_id, list.records[2].rally_id }, { 7, 9 }, "this fetch's records")
end)

test("the stage start's report carries false_start only after a false start", function()
  for _, c in ipairs({ { true, "1" }, { false, nil } }) do
    local sent = at_stage_dialog(record())
    quick_preparation()
    record_host()
    start_stage()
    testhost.start(21, "Me", c[1])
    local r = reports(sent)
    eq({ #r, r[1].stage_progress, r[1].false_start }, { 1, "0", c[2] }, "false start " .. tostring(c[1]))
  end
end)

test("tyre damage carries over unless the stage lets the tyres change or prescribes them", function()
  at_stage_dialog(record(), { ["&rally="] = "1|21|Falstone|1|1|0||||1\n2|41|Cote|3|2|50|||1|0\n3|10|Kai|3|3|100||6|0|0" })
  record_host()
  local given = {}
  settyredamage = function(flag) given[#given + 1] = flag end
  for stage = 1, 3 do
    global.rally.next = stage
    rallystage_gui:readstage()
    start_stage()
  end
  eq(given, { true, false, false }, "stage 1 carries over; stage 2 may change tyres; stage 3 prescribes them")
end)

test("a previous car comes back at a leg's start", function()
  at_stage_dialog(record({ continue = true, start_st = 2, prevcar = "3" }))
  global.rally.next = 2
  rallystage_gui:readstage()
  eq(rallystage_gui.car.id, 3, "prevcar")
end)

test("a stage-list row shows its standings and Continue comes back to the same stage", function()
  local sent = at_stage_dialog(record())
  local list = focus(rallystage_gui, "list")
  list.selind = 1
  press("select")
  settle()
  eq(gui_stack.curr.title, "Result After Stage", "standings")
  local _, q = query(sent[#sent])
  eq({ q.rally_id, q.stage_no, q.accum }, { "7", "1", "1" }, "standings request")
  focus(resultafterstage_gui, "Continue")
  press("select")
  settle()
  eq({ gui_stack.curr.title, global.rally.next, rallystage_gui.starter.txt }, { "Rally: Autumn", 1, "Start stage 1:" },
    "back at stage 1")
end)

test("Bad Password: Retry asks again, Back returns to the rally list", function()
  testhost.demo_game()
  local sent = service()
  enter_rally(record({ password = hashstring("secret") }))
  gui_stack:set(badpass_gui)
  focus(badpass_gui, "Retry")
  press("select")
  eq(gui_stack.curr.title, "Enter Rally Password: ", "asked again")
  gui_stack:set(badpass_gui)
  local before = #sent
  focus(badpass_gui, "Back")
  press("select")
  settle()
  eq(gui_stack.curr.title, "Online Rally", "the rally list")
  eq(query(sent[before + 1]), "rally.php", "fetched again")
end)

test("a send says every kept result went only when none is left", function()
  local stored = function() return NET_DONE, { "x|1|Me|3|11|22|101.5|" } end
  for _, c in ipairs({
    { "a kept file that cannot be opened now", "open", "rally7_" },
    { "a stored one that cannot be deleted", "remove", "rally5_" },
  }) do
    testhost.demo_game()
    logged_in()
    remove_kept()
    kept_fixture(5, 1, 90)
    kept_fixture(7, 1, 95)
    local real_open, real_remove = io.open, os.remove
    if c[2] == "open" then
      io.open = function(path, ...)
        if string.find(path, c[3], 1, true) then
          return nil, "denied"
        end
        return real_open(path, ...)
      end
    else
      os.remove = function(path)
        if string.find(path, c[3], 1, true) then
          return nil, "denied"
        end
        return real_remove(path)
      end
    end
    local good, all_sent = pcall(send_kept_results, nil, stored)
    io.open, os.remove = real_open, real_remove
    ok(good, tostring(all_sent))
    eq(all_sent, false, c[1])
    eq(#kept_files(), 1, c[1] .. ": it is still there")
    eq(send_kept_results(nil, stored), true, c[1] .. ": sent once it can be")
    eq(#kept_files(), 0, c[1])
  end
end)
