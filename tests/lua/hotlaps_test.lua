-- Hotlaps and practice against a scripted service (fake_service) and the
-- demo game folder: the stage choice and its unsigned ranking view, the
-- hotlap start and result, the ranking dialogs, and practice's start.

local RANKING = {}
for i = 1, 15 do
  RANKING[i] = table.concat({ "x", i == 12 and "1" or "0", "D" .. i, "3", "30", "60", tostring(80 + i), "" }, "|")
end

local function service()
  return fake_service(function(path)
    if string.sub(path, 1, #"plugin/data/") == "plugin/data/" then
      return testhost.demo_package(string.sub(path, #"plugin/data/" + 1))
    end
    return table.concat(RANKING, "\n")
  end)
end


local function logged_in(yes)
  global:readsettings()
  global.islogin, global.sess, global.version = yes ~= false, "S3SS", "0.40.1460"
end

local function record_host()
  local host = { replay = {}, starts = {}, gasket = {} }
  setreplayname = function(name) host.replay[#host.replay + 1] = name end
  StartStage = function(...) host.starts[#host.starts + 1] = { ... } end
  setgasketfix = function(flag) host.gasket[#host.gasket + 1] = flag end
  return host
end

test("stepping the hotlap stage and selecting it shows the shown stage's ranking, unsigned", function()
  logged_in()
  local sent = service()
  gui_stack:push(hotlap_gui)
  local map = focus(hotlap_gui, "map")
  press("right")
  eq({ map.id, map.val }, { 21, "Falstone" }, "stepped")
  press("select")
  settle()
  eq(gui_stack.curr, hotview_gui, "ranking view")
  eq(sent[#sent], "plugin/1460/hotlap.php?S3SS&stageid=21", "view request as sent")
  eq({ hotview_gui.list.selind, hotview_gui.list.ind }, { 12, 5 }, "own row 12 of 15: scrolled to 5")
  eq(hotview_gui.list.list[12][1], "*", "own row marked")
end)

test("re-entering the hotlap dialog resets the car to 0 and the setup to default; offline asks for the login", function()
  testhost.demo_game()
  logged_in()
  gui_stack:push(hotlap_gui)
  local car, setup = hotlap_gui.car, hotlap_gui.setup
  car:reset(3, hotlap_gui)
  setup:reset("3slot_tarmac.lsp", hotlap_gui)
  gui_stack:push(hotview_gui)
  gui_stack:pop()
  eq({ car.id, setup.val, gui_stack.curr }, { 0, "default", hotlap_gui }, "reset on return")
  eq(rawget(hotlap_gui, "groups"), { 1 }, "the default group only")
  logged_in(false)
  gui_stack:pop()
  gui_stack:push(hotlap_gui)
  eq(gui_stack.curr, login_gui, "login asked")
end)

test("a hotlap: started under fixed conditions, its result uploaded and ranked", function()
  testhost.demo_game()
  logged_in()
  global.settings.splits.show = "true"
  local sent = service()
  local host = record_host()
  gui_stack:push(hotlap_gui)
  hotlap_gui.map:reset(21, hotlap_gui)
  focus(hotlap_gui, "starter")
  press("select")
  settle(12)
  eq(host.starts[1], { 21, 5, 0, 0, 0, 3, 3, global.transid }, "StartStage: Falstone, slot 5, good, dry, new, gravel tyre, damage 3")
  eq(host.gasket[#host.gasket], false, "no gasket fix on a hotlap")
  testhost.checkpoint(30, 1, "Ann")
  testhost.result(30, 60, 83.5, "Ann")
  settle()
  eq(host.replay[1], "Ann_grn_hotlap_Falstone_1:23.500_5", "replay name")
  eq(gui_stack.curr, hotlapresult_gui, "result dialog")
  eq(hotlapresult_gui.text.txt, RANKING[1], "first line as text")
  local seen = {}
  for _, path in ipairs(sent) do
    local params = string.match(path, "hotlap%.php%?S3SS&(.*)&_h=%x+$")
    if params then
      local names = {}
      for k in string.gmatch(params, "([^&=]+)=") do names[#names + 1] = k end
      table.sort(names)
      seen[table.concat(names, ",")] = true
    end
  end
  eq(seen, { ["cp,stageid,time"] = true, ["carid,stageid,time1,time2,time3"] = true }, "signed requests")
end)

-- The first step is named from the key press on: the start hands its first
-- file work to the thread inside it.
test("while a hotlap or practice start prepares, its starter line says which step runs", function()
  local cases = {
    { "hotlap", function() return hotlap_gui end, true, {
        "Start Stage Preparing: installing physics",
        "Start Stage Preparing: installing car",
        "Start Stage Preparing: checking stage files",
        "Start Stage",
      } },
    { "practice", function() return practice_gui end, false, {
        "Start Stage Preparing: installing physics",
        "Start Stage Preparing: installing car",
        "Start Stage",
      } },
  }
  for _, case in ipairs(cases) do
    local name, dlg_of, login, expected = case[1], case[2], case[3], case[4]
    testhost.demo_game()
    logged_in(login)
    service()
    record_host()
    local dlg = dlg_of()
    gui_stack:push(dlg)
    dlg.map:reset(21, dlg)
    focus(dlg, "starter")
    local seen, last = {}, nil
    press("select")
    for _ = 1, 100000 do
      local text = dlg.starter.txt
      if text ~= last then
        seen[#seen + 1], last = text, text
      end
      if not starting(dlg) then
        break
      end
      testhost.draw()
    end
    eq(seen, expected, name)
    gui_stack:pop()
  end
end)

test("practice: Greenhills forces Good and Dry; the start hands the choices to the host", function()
  testhost.demo_game()
  logged_in(false)
  service()
  local host = record_host()
  gui_stack:push(practice_gui)
  local d = practice_gui
  d.map:reset(32, d)
  eq({ d.weather.val, d.weather.enabled, d.wetness.val, d.wetness.enabled }, { "Good", false, "Dry", false }, "Greenhills")
  d.map:reset(21, d)
  d.weather:reset(2, d)
  d.wetness:reset(1, d)
  d.stagewear:reset(2, d)
  d.tyredam:leftright(d)
  d.damage:leftright(d)
  focus(d, "starter")
  press("select")
  settle(12)
  eq(host.starts[1], { 21, 5, 2, 1, 2, 3, 2, global.transid }, "StartStage")
  testhost.result(30, 60, 90, "Ann")
  eq(host.replay[1], "Ann_grn_practice", "replay name")
end)

test("a start does its work over frames, not inside the key press; a second press while it works starts nothing", function()
  testhost.demo_game()
  logged_in(false)
  service()
  local host = record_host()
  gui_stack:push(practice_gui)
  fixture_write("Physics\\marker", "x")
  focus(practice_gui, "starter")
  press("select")
  eq(fixture_read("Physics\\marker"), "x", "nothing removed inside the key press")
  press("select")
  settle(20)
  eq(fixture_read("Physics\\marker"), nil, "the host's physics folder was prepared afterwards")
  eq(#host.starts, 1, "one stage started for two presses")
  press("select")
  settle(20)
  eq(#host.starts, 2, "a press after the first start has finished starts again")
end)

-- The start fetches what the "Download:" entry says is missing; afterwards
-- the entry says what is still missing, not what was before the start.
test("after a practice start's downloads the Download entry shows the car as it now is", function()
  testhost.demo_game()
  logged_in(false)
  service()
  record_host()
  gui_stack:push(practice_gui)
  local d = practice_gui
  settle(12)
  eq({ d.download.val, d.download.enabled }, { "Physics and Model", true }, "a fresh folder lacks the car")
  focus(d, "starter")
  press("select")
  settle(30)
  eq({ d.download.val, d.download.enabled }, { "", false }, "the start fetched both")
end)

test("a hotlap upload given up shows no line of an earlier run, but that the time was not sent", function()
  testhost.demo_game()
  logged_in()
  service()
  gui_stack:push(hotlap_gui)
  global.stageid, global.carid = 21, 0
  testhost.result(30, 60, 83.5, "Ann")
  settle()
  eq(hotlapresult_gui.text.txt, RANKING[1], "the first run's line")
  gui_stack:pop()
  fake_service(function() return false end)
  testhost.result(30, 60, 82, "Ann")
  settle()
  netwait2_gui.result = -2 -- the player gives up
  settle()
  eq({ gui_stack.curr.title, hotlapresult_gui.text.txt, #hotlapresult_gui.list.list },
    { "Stage Hotlaps", HOTLAP_NOT_SENT, 0 }, "an empty list under the line that says the time is lost")
  ok(type(HOTLAP_NOT_SENT) == "string" and string.find(HOTLAP_NOT_SENT, "not sent"), "the line says so")
end)
