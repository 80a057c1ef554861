-- Waiting for the service from scripts, against a scripted request queue that
-- stands in for send_get/get_status/receive: each path answers with the
-- status and body the case gives, after `polls` pending polls.

local function fake_queue(replies)
  local q = { sent = {}, polls = {} }
  send_get = function(path)
    q.sent[#q.sent + 1] = path
    return #q.sent
  end
  get_status = function(id)
    local r = replies[q.sent[id]]
    local n = q.polls[id] or 0
    q.polls[id] = n + 1
    if n < (r.polls or 0) then
      return NET_PENDING
    end
    return r.status
  end
  receive = function(id)
    return replies[q.sent[id]].body
  end
  return q
end

local function select_control(d, i)
  d.controls[d.selind].bsel = false
  d.selind = i
  d.controls[i].bsel = true
  testhost.event(0, false, false, false, false, true)
end

local function run(f, ...)
  local out = {}
  local args = { ... }
  createworker(function()
    local r = { f(unpack(args)) }
    for i = 1, table.maxn(r) do out[i] = r[i] end
  end)
  return out
end

test("coHttpGet splits lines, turns refusals and failures into -1", function()
  fake_queue({
    ok = { status = NET_DONE, body = "a\r\n\r\nb\n", polls = 2 },
    one = { status = NET_DONE, body = "1" },
    empty = { status = NET_DONE, body = "" },
    refused = { status = NET_DONE, body = "0 User not logged in\nx" },
    broken = { status = NET_ERROR, body = "" },
  })
  local cases = {
    { "ok", 0, { "a", "b" } },
    { "one", 0, { "1" } },
    { "empty", 0, {} },
    { "refused", -1, { "User not logged in", "x" } },
    { "broken", -1, { "Service not reached." } },
  }
  for _, c in ipairs(cases) do
    local out = run(coHttpGet, c[1])
    for _ = 1, 3 do testhost.draw() end
    eq(out, { c[2], c[3] }, c[1])
  end
end)

test("coDownload hands the body over unsplit", function()
  fake_queue({ zip = { status = NET_DONE, body = "PK\0\r\n\r\nbin", polls = 1 } })
  local out = run(coDownload, "zip")
  eq(out, {})
  testhost.draw()
  eq(out, { 0, "PK\0\r\n\r\nbin" })
end)

test("check_result reports 1 exactly once, then the final status", function()
  local cases = {
    { NET_DONE, "x\ny", 0, { "x", "y" } },
    { NET_ERROR, "", -1, { "Networking error" } },
  }
  for _, c in ipairs(cases) do
    fake_queue({ p = { status = c[1], body = c[2], polls = 1 } })
    net:flush_result()
    local id = net:get("p")
    eq(net:check_result(id), 0)
    eq(net:check_result(id), 1)
    eq(net:check_status(), c[3])
    eq(net:get_result(), c[4])
    for _ = 1, 3 do eq(net:check_result(id), c[3]) end
  end
end)

test("a refusal shows the service's text with Retry?, and Back returns -2", function()
  fake_queue({ p = { status = NET_DONE, body = "0 User not logged in" } })
  local below = gui_stack.curr
  local out = run(waitHttpGet, "p")
  eq(gui_stack.curr == netwait2_gui, true)
  testhost.tick(0.01)
  eq(netwait2_gui.controls[1].txt, "User not logged in Retry?")
  select_control(netwait2_gui, 2)
  testhost.draw()
  eq(out, { -2, { "User not logged in" } })
  eq(gui_stack.curr == below, true)
end)

test("every prompt opens on Retry?: a Back chosen at one is not where the next starts", function()
  fake_queue({ p = { status = NET_ERROR, body = "" } })
  local first = run(waitHttpGet, "p")
  testhost.tick(0.01)
  select_control(netwait2_gui, 2)
  testhost.draw()
  eq(first[1], -2, "the first prompt left with Back")
  local replies = { p = { status = NET_ERROR, body = "" } }
  local q = fake_queue(replies)
  local second = run(waitHttpGet, "p")
  testhost.tick(0.01)
  eq(netwait2_gui.controls[1].txt, "Service not reached. Retry?")
  eq({ netwait2_gui.selind, netwait2_gui.controls[1].bsel, netwait2_gui.controls[2].bsel }, { 1, true, false },
    "the focus on Retry?")
  -- A quick Enter retries, never gives up.
  replies.p = { status = NET_DONE, body = "1\nok" }
  press("select")
  testhost.tick(0.01)
  testhost.draw()
  testhost.draw()
  eq(#q.sent, 2)
  eq(second, { 0, { "1", "ok" } })
end)

test("choosing the prompt sends the request again until it succeeds", function()
  local replies = { p = { status = NET_ERROR, body = "" } }
  local q = fake_queue(replies)
  local out = run(waitHttpGet, "p")
  testhost.tick(0.01)
  eq(netwait2_gui.controls[1].txt, "Service not reached. Retry?")
  replies.p = { status = NET_DONE, body = "1\nok" }
  select_control(netwait2_gui, 1)
  testhost.tick(0.01)
  eq(netwait2_gui.controls[1].txt, "Waiting")
  testhost.draw()
  testhost.draw()
  eq(#q.sent, 2)
  eq(out, { 0, { "1", "ok" } })
end)

-- A prompt never stands without words: it says what failed, in a line that
-- fits the dialog, and once the player gives up with Back the dialog below
-- keeps the reason on its error line.
test("every failed request's prompt says what failed, fits the dialog, and the reason stays after Back", function()
  local width = netwait2_gui.extent[3] - netwait2_gui.extent[1]
  local long = string.rep("Lancer_Evo_VII_WRC_", 8) .. "Rally.zip"
  local cases = {
    { waitHttpGet, "rally.php", NET_ERROR, "", "Service not reached." },
    { waitHttpGet, "rally.php", NET_ERROR, "<html>502 Bad Gateway</html>", "The service replied with an error." },
    { waitHttpGet, "rally.php", NET_DONE, "0", "Refused by the service." },
    { waitHttpGet, "rally.php", NET_DONE, "0   \r\n", "Refused by the service." },
    { waitHttpGet, "rally.php", NET_DONE, "0 User not logged in", "User not logged in" },
    { waitDownload, "plugin/data/physics/base.zip", NET_ERROR, "", "Service not reached: base.zip" },
    { waitDownload, "plugin/data/models/xsara.zip", NET_ERROR, "PK\3\4 cut short", "Download failed: xsara.zip" },
    { waitDownload, "plugin/data/physics/cars/" .. long, NET_ERROR, "", nil },
  }
  for _, c in ipairs(cases) do
    local what = c[2] .. " " .. repr(c[4])
    fake_queue({ [c[2]] = { status = c[3], body = c[4] } })
    local below = { title = "Below", controls = {} }
    gui_stack.curr = below
    local out = run(c[1], c[2])
    testhost.tick(0.01)
    local txt = netwait2_gui.controls[1].txt
    local reason = string.match(txt, "^(.-) Retry%?$")
    ok(reason ~= nil and string.find(reason, "%S") ~= nil, what .. ": the prompt has words: " .. repr(txt))
    if c[5] then
      eq(reason, c[5], what)
    else
      ok(string.find(reason, "^Service not reached: Lancer_Evo") ~= nil, what .. ": " .. repr(reason))
    end
    eq(stringtrimlen(txt, width), txt, what .. ": the prompt fits the dialog")
    select_control(netwait2_gui, 2)
    testhost.draw()
    eq(out[1], -2, what .. ": Back gives up")
    eq(gui_stack.curr == below, true, what)
    eq(_error_str, reason, what .. ": the reason stays on the dialog below")
  end
end)

-- A stage start fetches several packages; the player who gave up at the first
-- one's prompt is not asked again for each of the others.
test("after Back at a download's prompt the worker's further downloads fail without a prompt", function()
  local q = fake_queue({
    a = { status = NET_ERROR, body = "" },
    b = { status = NET_ERROR, body = "" },
  })
  local out = run(function()
    local first = waitDownload("a")
    local second = waitDownload("b")
    return first, second
  end)
  testhost.tick(0.01)
  select_control(netwait2_gui, 2)
  testhost.draw()
  testhost.draw()
  eq(out, { -2, -2 }, "the second download gives up at once")
  eq(q.sent, { "a" })
  eq(_error_str, "Service not reached: a")
  -- Another worker asks again.
  fake_queue({ b = { status = NET_ERROR, body = "" } })
  run(waitDownload, "b")
  testhost.tick(0.01)
  eq(netwait2_gui.controls[1].txt, "Service not reached: b Retry?")
end)

test("the dots grow one per tick at most, no faster than 0.1 s, up to 27", function()
  fake_queue({ p = { status = NET_DONE, body = "", polls = 1000 } })
  run(waitHttpGet, "p")
  local c = netwait2_gui.controls[1]
  testhost.tick(0.05)
  eq(c.txt, "Waiting")
  testhost.tick(0.06)
  eq(c.txt, "Waiting.")
  testhost.tick(1.0)
  eq(c.txt, "Waiting..")
  local longest = 0
  for _ = 1, 60 do
    testhost.tick(0.11)
    longest = math.max(longest, string.len(c.txt))
  end
  eq(longest, 27)
  eq(string.sub(c.txt, 1, 7), "Waiting")
end)

test("getCPres shows each reply line 15 pixels lower, for the splits time", function()
  fake_queue({ cp = { status = NET_DONE, body = "-1.2\n+0.4\nP3" } })
  local shown = {}
  addmultimsg = function(...) shown[#shown + 1] = { ... } end
  global = { settings = { splits = { time = "15" } } }
  run(getCPres, "cp")
  testhost.draw()
  eq(shown, {
    { "-1.2", 15, 30, 300, IGame.FONT_SMALL, 1, 1, 1, 0.85 },
    { "+0.4", 15, 30, 315, IGame.FONT_SMALL, 1, 1, 1, 0.85 },
    { "P3", 15, 30, 330, IGame.FONT_SMALL, 1, 1, 1, 0.85 },
  })
end)

-- A reply of thousands of lines queued every one of them as a message drawn
-- each frame of the stage for the splits time: seconds of work per frame.
test("getCPres queues only the reply lines that reach the screen", function()
  local lines = {}
  for i = 1, 5000 do
    lines[i] = "line " .. i
  end
  fake_queue({ cp = { status = NET_DONE, body = table.concat(lines, "\n") } })
  local shown = {}
  addmultimsg = function(text, seconds, x, y) shown[#shown + 1] = { text, y } end
  global = { settings = { splits = { time = "15" } } }
  run(getCPres, "cp")
  testhost.draw()
  eq(#shown, 12)
  eq(shown[1], { "line 1", 300 })
  eq(shown[12], { "line 12", 465 })
end)
