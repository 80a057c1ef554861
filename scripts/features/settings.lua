-- The application record `global`: the session, the player's settings from
-- "gravelrunner.ini", the version text and the ids of the last stage.

global = {
  islogin = false,
  sess = "",
  carid = 0,
  stageid = 20,
  tyreid = nil,
  transid = 0,
  setup = nil,
  gasketfix = true,
  inifile = "gravelrunner.ini",
  settings = {},
}

-- Every setting with its default, in the order they are filled in. Numbers
-- stay numbers until the file is written and read again; users convert with
-- tonumber. A number setting takes the whole numbers its Options entry
-- offers (lo..hi); anything else in the file (a damaged or hand-edited one:
-- "0x10", "-5", "abc") reads as the default, since a car slot the game does
-- not have would make every online start install the car into no slot.
local DEFAULTS = {
  { "login", "auto", "false" },
  { "splits", "show", "true" },
  { "splits", "class", "false" },
  { "splits", "time", 7, 0, 15 },
  { "splits", "pos", 3, 3, 7 },
  { "cars", "slot", 5, 0, 7 },
  { "cars", "download", "true" },
  { "cars", "restore", "true" },
  { "drive", "auto", "false" },
  { "drive", "gasket", "true" },
}

-- Auto-login keeps the password key (the MD5 the login request is signed
-- with), never the password as typed. An older version stored `pass` in the
-- clear: it is converted once and the file rewritten without it.
PASSKEY = "passkey"

-- A user name that the settings reader would not read back as written
-- ("[Team]Driver" opens a section, ";" starts a comment) is kept as the hex
-- of its bytes under this key instead of `name`. Names that survive are
-- written as before, so files of earlier versions and this one agree.
local NAMEHEX = "namehex"

local function to_hex(s)
  return (string.gsub(s, ".", function(c) return string.format("%02x", string.byte(c)) end))
end

local function from_hex(h)
  if #h % 2 ~= 0 or string.find(h, "[^%x]") then
    return nil
  end
  return (string.gsub(h, "%x%x", function(x) return string.char(tonumber(x, 16)) end))
end

local function in_range(v, lo, hi)
  if type(v) == "number" then
    v = tostring(v)
  end
  if type(v) ~= "string" or not string.find(v, "^%s*%-?%d%d?%d?%d?%d?%s*$") then
    return false
  end
  local n = tonumber(v)
  return n ~= nil and n >= lo and n <= hi
end

function global:readsettings()
  local s = readini(self.inifile)
  for _, d in ipairs(DEFAULTS) do
    local section, key, value, lo, hi = d[1], d[2], d[3], d[4], d[5]
    s[section] = s[section] or {}
    if s[section][key] == nil or (lo ~= nil and not in_range(s[section][key], lo, hi)) then
      s[section][key] = value
    end
  end
  self.settings = s
  local login = s.login
  if login[NAMEHEX] ~= nil then
    login.name = from_hex(login[NAMEHEX]) or login.name
    login[NAMEHEX] = nil
  end
  if login.pass ~= nil then
    login[PASSKEY] = hashstring(login.pass)
    login.pass = nil
    -- A file that cannot be written keeps the old text; the start goes on.
    pcall(self.writesettings, self)
  end
end

function global:writesettings()
  local s = self.settings
  local name = s.login and s.login.name
  if name == nil or ini_pair_survives("name", name) then
    writeini(self.inifile, s)
    return
  end
  local login = {}
  for k, v in pairs(s.login) do
    login[k] = v
  end
  login.name = nil
  login[NAMEHEX] = to_hex(tostring(name))
  local out = {}
  for k, v in pairs(s) do
    out[k] = v
  end
  out.login = login
  writeini(self.inifile, out)
end

-- What a manual login with auto-login on keeps for the next start.
function global:remember_login(name, passkey)
  local login = self.settings.login
  login.name = name
  login[PASSKEY] = passkey
  login.pass = nil
  self:writesettings()
end

-- Turning auto-login off: the name and the key (which alone signs a login)
-- are forgotten, in memory and in the file at once, since a player on a
-- shared machine leaves expecting them gone. The file keeps every other
-- setting as it was saved: only "Save options" writes those. A missing file
-- has nothing to forget and is not made.
local LOGIN_KEPT = { "name", NAMEHEX, PASSKEY, "pass" }

function global:forget_login()
  local login = self.settings.login
  for _, k in ipairs(LOGIN_KEPT) do
    login[k] = nil
  end
  local f = io.open(self.inifile, "r")
  if f == nil then
    return
  end
  f:close()
  local saved = readini(self.inifile)
  saved.login = saved.login or {}
  for _, k in ipairs(LOGIN_KEPT) do
    saved.login[k] = nil
  end
  saved.login.auto = "false"
  writeini(self.inifile, saved)
end

-- The host files replaced by the last run's installs go back at every start.
-- Nil when there was nothing to put back, else whether all of it went back.
function global:restore()
  return cars:restore()
end
