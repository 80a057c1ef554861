-- The main menu, the login, the Options dialog and the Utils menu.

---------------------------------------------------------------------------
-- Main menu
---------------------------------------------------------------------------

-- The online entry the player picked without a session. The login is asked
-- for from the main menu, not from the online dialog: a login given up on
-- ("Back", Escape) then returns here, where an online dialog entered again
-- would only ask again.
local after_login = nil

local function push_dialog(name)
  local target = _G[name]
  if type(target) ~= "table" then
    error("no dialog named " .. name, 2)
  end
  gui_stack:push(target)
end

-- Opens the online dialog `name`, asking for the login first while there is
-- no session; the dialog opens once the login has succeeded.
function open_online(name)
  if global.islogin then
    push_dialog(name)
  else
    after_login = name
    gui_stack:push(login_gui)
  end
end

local function online(name)
  return function()
    open_online(name)
    return true
  end
end

main_gui = gui:create({
  title = "Gravelrunner",
  extent = center_extent(200, 150, 5),
  controls = {
    { txt = "Online Rally", sel = online("rally_gui") },
    { txt = "Hotlap Rank", sel = online("hotlap_gui") },
    { txt = "Practice", link = "practice_gui" },
    { txt = "Options", link = "options_gui" },
    { txt = "Utils", link = "utils_gui" },
  },
})

function main_gui:escape()
  quitplugin()
end

-- The login closes back to here with its result: on success the online entry
-- picked before it opens; anything else leaves the player on this menu.
function main_gui:onenter(msg)
  gui.onenter(self, msg)
  local name = after_login
  after_login = nil
  if name ~= nil and global.islogin then
    push_dialog(name)
  end
end

-- Leaving the login unfinished: nothing opens after it.
local function give_up_login(result)
  after_login = nil
  gui_stack:pop(result)
  return true
end

-- The menu the player sees first.
gui_stack.curr = main_gui

-- Without the service only what works offline stays.
function main_gui:offline()
  self.controls = {
    { txt = "Practice", link = "practice_gui" },
    { txt = "Options", link = "options_gui" },
  }
  self:ctor()
end

---------------------------------------------------------------------------
-- Login
---------------------------------------------------------------------------

-- The signed login request: the password key signs it; the password itself
-- never leaves the machine.
-- The name of the login asked for last: a session that comes back is that
-- player's (the settings keep a name only with auto-login on).
local asked_name = nil

function login_request(name, passkey)
  asked_name = name
  return uricode("login.php?" .. urlencode({ name = name }), passkey)
end

-- The two entry dialogs of the login share one shape: a title and one
-- 32-character entry that `sel` moves on from. The name takes what the
-- service's accounts can hold (a password box does so by itself, without
-- showing a refused letter).
local function entry_dialog(title, kind, name)
  return gui:create({
    title = title,
    extent = center_extent(250, 150, 1),
    controls = { { type = kind, name = name, max = 32, takes = kind == "edit" and takes_ascii or nil } },
  })
end

login_gui = entry_dialog("Enter Username: ", "edit", "user")

-- Escape on the two entry dialogs gives the login up; the dialog that asked
-- gets no login result.
function login_gui:escape()
  give_up_login()
end

function login_gui:onenter()
  self.controls[1].txt = ""
end

function login_gui:sel()
  gui_stack:set(login2_gui)
  return true
end

login2_gui = entry_dialog("Enter Password: ", "password", "pass")

login2_gui.escape = login_gui.escape

function login2_gui:onenter()
  local c = self.controls[1]
  c.txt = ""
  c.pw = ""
end

function login2_gui:sel()
  local name = login_gui.controls[1].txt
  local passkey = hashstring(self.controls[1].pw)
  gui_stack:set(loginresult_gui, login_request(name, passkey))
  if global.settings.login.auto == "true" then
    global:remember_login(name, passkey)
  end
  return true
end

local function close_login()
  gui_stack:pop(loginresult_gui.result)
  return true
end

-- "Back" gives the login up whatever it came to, as Escape does.
local function back_from_login()
  return give_up_login(loginresult_gui.result)
end

loginresult_gui = gui:create({
  title = "Login Result",
  extent = center_extent(250, 150, 2),
  controls = {
    { txt = "Waiting", name = "status" },
    { txt = "Back", sel = back_from_login },
  },
  result = 0,
})

loginresult_gui.escape = back_from_login

function loginresult_gui:onenter(path)
  if type(path) ~= "string" then
    return
  end
  self.path = path
  local c = self.controls[1]
  c.txt = "Waiting"
  c.sel = nil
  self.result = NET_PENDING
  self.reqid = net:get(path)
end

local function retry_login()
  loginresult_gui:onenter(loginresult_gui.path)
  return true
end

local function back_to_username()
  gui_stack:set(login_gui)
  return true
end

-- The session is placed verbatim after the "?" of every later request, so
-- only a line that can stand there is one: printable, without blanks or
-- angle brackets. Anything else (an error page answered with 200, whose last
-- line is "</html>") is a refused login, not a session that breaks every
-- later request.
function is_session(line)
  return line ~= nil and line ~= "" and string.sub(line, 1, 1) ~= "0" and not string.find(line, "[^!-~]")
    and not string.find(line, "[<>]")
end

function loginresult_gui:finished()
  local c = self.controls[1]
  self.result = net:check_status()
  if self.result == NET_ERROR then
    c.txt = "Network error. Retry?"
    c.sel = retry_login
    return
  end
  local lines = net:get_result()
  net:flush_result()
  local last = lines[#lines]
  if not is_session(last) then
    c.txt = "Bad Login. Retry?"
    c.sel = back_to_username
    return
  end
  global.islogin = true
  global.sess = last
  global.player = cell_text(asked_name or "")
  send_kept_results_later()
  c.txt = "OK"
  c.sel = close_login
  if global.settings.login.auto == "true" then
    close_login()
  end
end

function loginresult_gui:waits_on_network()
  return self.result == NET_PENDING
end

function loginresult_gui:draw()
  if self.result == NET_PENDING and net:check_result(self.reqid) == 1 then
    self:finished()
  end
  gui.draw(self)
end

---------------------------------------------------------------------------
-- Options
---------------------------------------------------------------------------

-- A number entry stepping through lo..hi and wrapping at both ends; the value
-- lives in global.settings[section][key]. Greyed, it keeps its value (and
-- the focus).
local function number_entry(txt, section, key, lo, hi)
  return {
    type = "option", txt = txt, col = 120, section = section, key = key, lo = lo, hi = hi,
    leftright = function(self, dlg, left, right)
      if not self.enabled then
        return true
      end
      local v = (tonumber(self.val) or self.lo) + (left and -1 or 1)
      if v < self.lo then v = self.hi elseif v > self.hi then v = self.lo end
      self.val = v
      global.settings[self.section][self.key] = v
      return true
    end,
  }
end

local function save_options()
  global:writesettings()
  return true
end

local function logout()
  global.islogin = false
  return true
end

local function close_options()
  gui_stack:pop()
  return true
end

-- A settings file that cannot be written still holds the login: the player
-- is told so, rather than left believing it gone.
local function auto_login_changed(self, val)
  if val == "false" then
    local done, err = pcall(global.forget_login, global)
    if not done then
      tell_player("The stored login could not be removed: " .. player_message(err), true)
    end
  end
end

local SPLIT_DETAILS = { "Splits by class:", "Splits shown:", "Split show time:" }

local function grey_split_details(dlg, show)
  for _, c in ipairs(dlg.controls) do
    for _, t in ipairs(SPLIT_DETAILS) do
      if c.txt == t then c:enable(show == "true") end
    end
  end
end

options_gui = gui:create({
  title = "Options",
  extent = center_extent(300, 60, 13),
  controls = {
    { type = "check", txt = "Auto login:", ref = "global.settings.login.auto", onchange = auto_login_changed },
    { type = "check", txt = "Show splits:", ref = "global.settings.splits.show",
      onchange = function(self, val, dlg) grey_split_details(dlg, val) end },
    { type = "check", txt = "Splits by class:", ref = "global.settings.splits.class" },
    number_entry("Splits shown:", "splits", "pos", 3, 7),
    number_entry("Split show time:", "splits", "time", 0, 15),
    { type = "check", txt = "Download model:", ref = "global.settings.cars.download" },
    { type = "check", txt = "Restore cars:", ref = "global.settings.cars.restore" },
    { type = "check", txt = "Auto gear:", ref = "global.settings.drive.auto" },
    { type = "check", txt = "Gasket fix:", ref = "global.settings.drive.gasket" },
    number_entry("Car slot:", "cars", "slot", 0, 7),
    { txt = "Logout", sel = logout },
    { txt = "Save options", sel = save_options },
    { txt = "Back", sel = close_options },
  },
})

function options_gui:onenter()
  for _, c in ipairs(self.controls) do
    if c.type == "check" then
      c:ctor()
    elseif c.section then
      c.val = tonumber(global.settings[c.section][c.key])
    end
  end
  grey_split_details(self, global.settings.splits.show)
end

---------------------------------------------------------------------------
-- Utils
---------------------------------------------------------------------------

utils_gui = gui:create({
  title = "Utils",
  extent = center_extent(250, 150, 3),
  controls = {
    { txt = "Car physics tool", link = "extra3_gui" },
    { txt = "Kept stage times", link = "kept_gui" },
    { txt = "Back", sel = function() gui_stack:pop_mute() return true end },
  },
})

function utils_gui:escape()
  gui_stack:pop_mute()
end

-- Exercises the waiting dialog alone; nothing is sent.
function co_test()
  gui_stack:push(netwait2_gui)
  for _ = 1, 120 do
    coroutine.yield()
  end
  gui_stack:pop_mute()
end
