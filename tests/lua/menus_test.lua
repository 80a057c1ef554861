-- Settings, the main menu, the login dialogs and Options. Replies come from a
-- scripted request queue that stands in for send_get/get_status/receive.

local function answer(body, status)
  local q = { sent = {} }
  send_get = function(path) q.sent[#q.sent + 1] = path return #q.sent end
  get_status = function() return status or NET_DONE end
  receive = function() return body end
  return q
end

local function press_sel() testhost.event(0, false, false, false, false, true) end
local function press_left() testhost.event(0, false, false, true, false, false) end
local function press_right() testhost.event(0, false, false, false, true, false) end
local function focus(d, i)
  d.controls[d.selind].bsel = false
  d.selind = i
  d.controls[i].bsel = true
end
local function type_text(s)
  for i = 1, #s do testhost.event(string.byte(s, i), false, false, false, false, false) end
end

local function login(name, password)
  gui_stack:push(login_gui)
  type_text(name)
  press_sel()
  type_text(password)
  press_sel()
  testhost.draw()
end

test("a fresh game folder starts with the defaults and the main menu", function()
  eq(global.settings, {
    login = { auto = "false" },
    splits = { show = "true", class = "false", time = 7, pos = 3 },
    cars = { slot = 5, download = "true", restore = "true" },
    drive = { auto = "false", gasket = "true" },
  })
  eq(global.version, "0.40.1460")
  eq(fixture_read("gravelrunner.ini"), nil)
end)

test("offline, the main menu has Practice and Options alone", function()
  local names = {}
  for _, c in ipairs(main_gui.controls) do names[#names + 1] = c.txt end
  eq(names, { "Practice", "Options" })
end)

test("the file is written with sections and keys sorted", function()
  global:writesettings()
  -- Written in text mode: CR LF line ends on Windows.
  local text = string.gsub(fixture_read("gravelrunner.ini"), "\r\n", "\n")
  eq(text, "[cars]\ndownload = true\nrestore = true\nslot = 5\n\n"
    .. "[drive]\nauto = false\ngasket = true\n\n[login]\nauto = false\n\n"
    .. "[splits]\nclass = false\npos = 3\nshow = true\ntime = 7\n\n")
end)

test("a damaged settings file reads without error, defaults filled in", function()
  fixture_write("gravelrunner.ini", "orphan = 1\ngarbage line\n[splits]\ntime = 3\n[splits]\npos = 6\n== \n")
  global:readsettings()
  eq(global.settings.splits.pos, "6")
  eq(global.settings.splits.time, 7)
  eq(global.settings.login.auto, "false")
end)

test("the login sends the name signed with the password key, never the password", function()
  local q = answer("Welcome\nsid=abcd")
  login("demo", "secret")
  eq(q.sent, { uricode("login.php?name=demo", hashstring("secret")) })
  ok(not string.find(q.sent[1], "secret", 1, true), "password on the wire")
  eq(loginresult_gui.controls[1].txt, "OK")
  eq(global.islogin, true)
  eq(global.sess, "sid=abcd")
  eq(fixture_read("gravelrunner.ini"), nil)
end)

test("login outcomes: refusal, network error, and bodies that hold no session", function()
  for _, c in ipairs({
    { "0 Bad password", NET_DONE, "Bad Login. Retry?", login_gui },
    { "", NET_DONE, "Bad Login. Retry?", login_gui },
    { "", NET_ERROR, "Network error. Retry?", loginresult_gui },
    { "<html>\n<body>busy</body>\n</html>", NET_DONE, "Bad Login. Retry?", login_gui },
    { "Welcome\nsid=a b", NET_DONE, "Bad Login. Retry?", login_gui },
    { "Welcome\nsid=a\tb", NET_DONE, "Bad Login. Retry?", login_gui },
    { "Welcome\nsid=<x>", NET_DONE, "Bad Login. Retry?", login_gui },
    { "Welcome\nsid=\200\201", NET_DONE, "Bad Login. Retry?", login_gui },
  }) do
    global.islogin = false
    global.sess = ""
    answer(c[1], c[2])
    login("demo", "x")
    eq(loginresult_gui.controls[1].txt, c[3], c[1])
    eq(global.islogin, false, c[1])
    eq(global.sess, "", c[1])
    focus(loginresult_gui, 1)
    press_sel()
    ok(gui_stack.curr == c[4], c[3])
  end
end)

test("a session is any printable text without blanks or angle brackets", function()
  for _, sess in ipairs({ "sid=0123abcd", "s", "a-b_c.d~e!f*g(h)i;j:k@l&m=n+o$p,q/r?s%t#u[v]w" }) do
    global.islogin = false
    answer("Welcome, demo\n" .. sess)
    login("demo", "x")
    eq(global.islogin, true, sess)
    eq(global.sess, sess)
  end
end)

test("a user name with brackets or a semicolon survives the settings file", function()
  global.settings.login.auto = "true"
  for _, name in ipairs({ "[Team]Driver", "Driver[Team]", "a;b", "x]y[", "  lead", "%41", "Colin" }) do
    answer("sid=1")
    login(name, "secret")
    global.settings = {}
    global:readsettings()
    eq(global.settings.login.name, name, name)
    eq(global.settings.login.passkey, hashstring("secret"), name)
    local sections = {}
    for k in pairs(readini("gravelrunner.ini")) do sections[#sections + 1] = k end
    table.sort(sections)
    eq(sections, { "cars", "drive", "login", "splits" }, name)
    local q = answer("sid=2")
    autologin()
    eq(q.sent, { login_request(name, hashstring("secret")) }, name)
  end
  -- A name that reads back as it is written keeps the old form.
  ok(string.find(fixture_read("gravelrunner.ini"), "name = Colin", 1, true), "plain name")
end)

test("with auto-login the dialog closes itself and the file keeps the key only", function()
  global.settings.login.auto = "true"
  answer("sid=42")
  local below = gui_stack.curr
  login("demo", "secret")
  ok(gui_stack.curr == below, "closed itself")
  local text = fixture_read("gravelrunner.ini")
  ok(not string.find(text, "secret", 1, true), text)
  eq(readini("gravelrunner.ini").login, { auto = "true", name = "demo", passkey = hashstring("secret") })
end)

-- The key alone signs a login: on a shared machine, turning auto-login off
-- must leave neither it nor the name behind, in memory or in the file. The
-- other options still wait for "Save options".
test("turning auto-login off forgets the name and the key, in the file too", function()
  local key = hashstring("secret")
  for _, c in ipairs({
    { "a plain name", "[login]\nauto = true\nname = demo\npasskey = " .. key .. "\n\n[splits]\npos = 5\n" },
    { "a name kept as hex", "[login]\nauto = true\nnamehex = 5b545d78\npasskey = " .. key .. "\n\n[splits]\npos = 5\n" },
  }) do
    fixture_write("gravelrunner.ini", c[2])
    global:readsettings()
    ok(global.settings.login.name ~= nil, c[1] .. ": read")
    gui_stack:push(options_gui)
    focus(options_gui, 4)
    press_right() -- "Splits shown:" 5 -> 6, not saved
    focus(options_gui, 1)
    press_left()
    eq(global.settings.login.auto, "false", c[1])
    eq({ global.settings.login.name, global.settings.login.passkey }, {}, c[1] .. ": forgotten in memory")
    local ini = readini("gravelrunner.ini")
    eq(ini.login, { auto = "false" }, c[1] .. ": forgotten in the file")
    eq(ini.splits.pos, "5", c[1] .. ": the unsaved option is not written")
    eq(fixture_read("gravelrunner.ini.grntmp"), nil, c[1] .. ": no temporary file left")
    press_right()
    eq(global.settings.login.auto, "true", c[1] .. ": on again")
    eq({ global.settings.login.name, global.settings.login.passkey }, {}, c[1] .. ": nothing comes back")
    gui_stack:pop()
  end
  -- Without a settings file there is nothing to forget and no file is made.
  os.remove("gravelrunner.ini")
  global.settings = {}
  global:readsettings()
  global.settings.login.auto = "true"
  gui_stack:push(options_gui)
  focus(options_gui, 1)
  press_left()
  eq(global.settings.login.auto, "false")
  eq(fixture_read("gravelrunner.ini"), nil, "no file made")
end)

test("a password stored in the clear by an older version is converted once", function()
  fixture_write("gravelrunner.ini", "[login]\nauto = true\nname = demo\npass = secret\n")
  global:readsettings()
  eq(global.settings.login.passkey, hashstring("secret"))
  eq(global.settings.login.pass, nil)
  ok(not string.find(fixture_read("gravelrunner.ini"), "secret", 1, true), "cleared from the file")
  local q = answer("sid=1")
  autologin()
  eq(q.sent, { login_request("demo", hashstring("secret")) })
end)

-- A car slot the game does not have (a damaged or hand-edited file) made
-- every online start install into no slot and end "Physics Changed".
test("a number setting outside what its Options entry offers reads as its default", function()
  for _, c in ipairs({
    { "0x10", 5 }, { "16", 5 }, { "-5", 5 }, { "abc", 5 }, { "99999999999999999999", 5 }, { "2.5", 5 },
    { "", 5 }, { "0", "0" }, { "7", "7" },
  }) do
    fixture_write("gravelrunner.ini", "[cars]\nslot = " .. c[1] .. "\n\n[splits]\npos = " .. c[1]
      .. "\ntime = " .. c[1] .. "\n\n")
    global.settings = {}
    global:readsettings()
    eq(global.settings.cars.slot, c[2], "slot " .. c[1])
    local pos = tonumber(c[1])
    eq(global.settings.splits.pos, (pos and pos >= 3 and pos <= 7 and c[2] ~= 5) and c[1] or 3, "pos " .. c[1])
    eq(global.settings.splits.time, c[2] == 5 and 7 or c[1], "time " .. c[1])
  end
end)

test("a character typed on an Options number entry is ignored", function()
  -- The entry keeps its setting's name in the field `key`.
  gui_stack:push(options_gui)
  options_gui:onenter()
  focus(options_gui, 4)
  type_text("5a")
  eq(_error_str, "")
  eq(global.settings.splits.pos, 3)
end)

test("options: number entries wrap, Show splits greys the next three", function()
  gui_stack:push(options_gui)
  for _, c in ipairs({ { 4, "pos", 7, 3, press_right }, { 5, "time", 0, 15, press_left } }) do
    global.settings.splits[c[2]] = c[3]
    options_gui:onenter()
    focus(options_gui, c[1])
    c[5]()
    eq(global.settings.splits[c[2]], c[4])
  end
  global.settings.cars.slot = "0"
  options_gui:onenter()
  focus(options_gui, 10)
  press_left()
  eq(global.settings.cars.slot, 7)
  focus(options_gui, 2)
  press_right()
  eq(global.settings.splits.show, "false")
  for i = 3, 5 do eq(options_gui.controls[i].enabled, false) end
  eq(options_gui.controls[6].enabled, true)
end)

test("options: with Show splits off the greyed entries keep their values on left and right", function()
  gui_stack:push(options_gui)
  global.settings.splits.show = "false"
  options_gui:onenter()
  for _, c in ipairs({
    { 3, "class", "false" },
    { 4, "pos", 3 },
    { 5, "time", 7 },
  }) do
    focus(options_gui, c[1])
    for _, key in ipairs({ press_left, press_right, press_right }) do
      key()
      eq(global.settings.splits[c[2]], c[3], options_gui.controls[c[1]].txt)
      eq(options_gui.selind, c[1], "the focus stays")
    end
  end
  focus(options_gui, 2)
  press_right()
  focus(options_gui, 4)
  press_right()
  eq(global.settings.splits.pos, 4, "steps again once Show splits is on")
end)

-- The login asked for by an online entry of the main menu, typed through.
local function login_for(entry, name, password)
  ok(gui_stack.curr == main_gui, "starts on the main menu")
  open_online(entry)
  ok(gui_stack.curr == login_gui, "asks for the user name")
  type_text(name)
  press_sel()
  type_text(password)
  press_sel()
  testhost.draw()
end

test("an online entry picked without a session opens once the login succeeds", function()
  for _, c in ipairs({
    { "rally_gui", "false", "rally.php?sid=abcd" },
    { "rally_gui", "true", "rally.php?sid=abcd" },
    { "hotlap_gui", "false" },
  }) do
    global.islogin = false
    global.settings.login.auto = c[2]
    local q = answer("Welcome\nsid=abcd")
    login_for(c[1], "demo", "secret")
    if c[2] == "false" then
      eq(loginresult_gui.controls[1].txt, "OK", c[1])
      press_sel()
    end
    settle()
    ok(gui_stack.curr == _G[c[1]], c[1] .. " opened, auto-login " .. c[2] .. "; on " .. gui_stack.curr.title)
    eq(q.sent[1], login_request("demo", hashstring("secret")))
    if c[3] then
      eq(q.sent[2], uricode(c[3], global.version), "the rally list fetched")
    end
    gui_stack:pop()
    ok(gui_stack.curr == main_gui, "its Back returns to the main menu")
  end
end)

test("a login given up on returns to the main menu and opens nothing, now or later", function()
  local back = function()
    focus(loginresult_gui, 2)
    press_sel()
  end
  for _, c in ipairs({
    { "Escape on the user name", nil, 0, function() testhost.escape() end },
    { "Escape on the password", nil, 1, function() testhost.escape() end },
    { "Back while waiting", NET_PENDING, 2, back },
    { "Back after a refusal", "0 Bad password", 2, back },
    { "Escape after a refusal", "0 Bad password", 2, function() testhost.escape() end },
    { "Back after a network error", false, 2, back },
    { "Back after the login succeeded", "sid=1", 2, back },
  }) do
    global.islogin = false
    local q
    if c[2] == NET_PENDING then
      q = answer("", NET_PENDING)
    elseif c[2] == false then
      q = answer("", NET_ERROR)
    else
      q = answer(c[2] or "sid=1")
    end
    open_online("rally_gui")
    if c[3] >= 1 then
      type_text("demo")
      press_sel()
    end
    if c[3] >= 2 then
      type_text("x")
      press_sel()
      testhost.draw()
    end
    c[4]()
    _speckey = false -- the key's character, which the game sends after it
    testhost.draw()
    ok(gui_stack.curr == main_gui, c[1] .. "; on " .. gui_stack.curr.title)
    eq(#q.sent, c[3] >= 2 and 1 or 0, c[1] .. ": only the login sent")
    -- A later login that no entry asked for opens nothing either.
    global.islogin = false
    answer("sid=2")
    login("demo", "x")
    press_sel()
    ok(gui_stack.curr == main_gui, c[1] .. ": a later login; on " .. gui_stack.curr.title)
  end
end)
