-- The utility library: settings files, sorted iteration, request building,
-- reply parsing, time texts, the object model and ordered collections. Every
-- function here is a global that the rest of the application uses.

---------------------------------------------------------------------------
-- Settings files ("gravelrunner.ini" and friends)
---------------------------------------------------------------------------

-- One line as the reader takes it: everything from ";" on is a comment; the
-- first balanced bracket group anywhere names a section; a key is the word
-- right before the first "=" and its value the rest of the line.
local function parse_ini_line(line)
  line = string.gsub(line, ";.*", "")
  local header = string.match(line, "(%b[])")
  local key, value = string.match(line, "([%w_]+)%s*=%s*(.+)")
  return header and string.sub(header, 2, -2), key, value
end

-- Values stay strings: the application compares booleans with "true"/"false".
-- A key before any section header has no table to go to and is dropped.
function readini(path)
  local ini = {}
  local f = io.open(path, "r")
  if not f then
    return ini
  end
  f:close()
  local section = " "
  for line in io.lines(path) do
    local header, key, value = parse_ini_line(line)
    if header then
      section = header
      ini[section] = {}
    end
    if key and ini[section] then
      ini[section][key] = value
    end
  end
  return ini
end

-- Whether writeini's line for the pair reads back as that same pair in the
-- same section: a value holding ";", brackets, a line end or leading blanks
-- does not.
function ini_pair_survives(key, value)
  value = tostring(value)
  if string.find(value, "[\r\n]") then
    return false
  end
  local header, k, v = parse_ini_line(key .. " = " .. value)
  return header == nil and k == key and v == value
end

-- The text of an INI file: sections, and keys within them, sorted by name.
function ini_text(ini)
  local out = {}
  for section, keys in pairsByKeys(ini) do
    if type(keys) == "table" then
      out[#out + 1] = "[" .. section .. "]\n"
      for key, value in pairsByKeys(keys) do
        out[#out + 1] = key .. " = " .. value .. "\n"
      end
      out[#out + 1] = "\n"
    end
  end
  return table.concat(out)
end

-- The whole text is built first, then written beside the file and renamed
-- over it (save_text): a full disk or a read-only file raises here and leaves
-- the settings as they were.
function writeini(path, ini)
  local saved, err = save_text(path, ini_text(ini), "w")
  if not saved then
    error(path .. ": " .. tostring(err), 2)
  end
end

-- Keys in sorted order; each value is read when its key comes up.
function pairsByKeys(t, comp)
  local keys = {}
  for k in pairs(t) do
    keys[#keys + 1] = k
  end
  table.sort(keys, comp)
  local i = 0
  return function()
    i = i + 1
    local k = keys[i]
    if k ~= nil then
      return k, t[k]
    end
  end
end

function trim(s)
  return (string.match(s, "^%s*(.-)%s*$"))
end

---------------------------------------------------------------------------
-- Requests to the service
---------------------------------------------------------------------------

local function percent(c)
  return string.format("%%%02X", string.byte(c))
end

-- Only what would break the query string's structure is escaped; "%", "?",
-- "#" and high bytes are sent as they are. The service signs and checks the
-- bytes as sent, so this must not change; but as a web service it
-- percent-decodes parameters, so a "%" followed by two hexadecimal digits
-- reaches it as another byte ("%41" as "A"). docs/application.md lists which
-- names arrive unchanged.
function urlescape(s)
  s = string.gsub(s, "([&=+%c])", percent)
  s = string.gsub(s, " ", "+")
  return s
end

function urlencode(params)
  local out = {}
  for k, v in pairs(params) do
    out[#out + 1] = "&" .. urlescape(tostring(k)) .. "=" .. urlescape(tostring(v))
  end
  return string.sub(table.concat(out), 2)
end

-- The service accepts a request only with the keyed digest of its full path,
-- tied to `check` (the password digest at login, else the client's version).
function uricode(uri, check)
  local path = "plugin/" .. buildver.build .. "/" .. uri
  return path .. "&_h=" .. mhashstring(path, check)
end

---------------------------------------------------------------------------
-- Replies: fields separated by "|"
---------------------------------------------------------------------------

function explode(sep, s)
  if sep == "" then
    error("explode: empty separator", 2)
  end
  local out = {}
  local pos = 1
  while true do
    local first, last = string.find(s, sep, pos, true)
    if not first then
      break
    end
    out[#out + 1] = string.sub(s, pos, first - 1)
    pos = last + 1
  end
  out[#out + 1] = string.sub(s, pos)
  return out
end

-- A reply of thousands of lines is read a slice a frame inside a worker, so
-- no frame of the game carries all of it; outside a worker (worker_pause)
-- nothing waits.
local READ_SLICE = 100

function pause_between_slices(i)
  if i % READ_SLICE == 0 then
    worker_pause()
  end
end

function parsepipe(lines)
  local out = {}
  for i, line in ipairs(lines) do
    out[i] = explode("|", line)
    pause_between_slices(i)
  end
  return out
end

---------------------------------------------------------------------------
-- Layout and time texts
---------------------------------------------------------------------------

function make_col(widths)
  local cols = { 0 }
  for i, w in ipairs(widths) do
    cols[i + 1] = cols[i] + w
  end
  return cols
end

-- Milliseconds are cut, never rounded: a stage time must not show better than
-- it was.
function timestr(t)
  local sign = ""
  if t < 0 then
    t = -t
    sign = "-"
  end
  local s = math.fmod(t, 60)
  local m = (t - s) / 60
  local ms = math.fmod(s, 1)
  s = s - ms
  if m > 0 then
    return string.format("%s%d:%.2d.%.3d", sign, m, s, ms * 1000)
  end
  return string.format("%s%.2d.%.3d", sign, s, ms * 1000)
end

function secstr(t)
  local sign = ""
  if t < 0 then
    t = -t
    sign = "-"
  end
  local ms = math.fmod(t, 1)
  return string.format("%s%d.%.3d", sign, t - ms, ms * 1000)
end

-- A value as the text of a list cell or an entry: nothing for a missing one.
function cell_text(v)
  if v == nil then
    return ""
  end
  return tostring(v)
end

-- Negative width: right-aligned in |width| characters; positive: left-aligned
-- and cut to width.
function strpad(s, width, pad)
  pad = string.rep(pad or " ", math.abs(width))
  if width < 0 then
    return string.sub(pad .. s, width)
  end
  return string.sub(s .. pad, 1, width)
end

---------------------------------------------------------------------------
-- Object model
---------------------------------------------------------------------------

-- Fills what the object leaves nil or false, then constructs it. Raw access:
-- dialogs made by gui:create answer missing fields with an alert.
function setclass(obj, class)
  for k, v in pairs(class) do
    if not rawget(obj, k) then
      obj[k] = v
    end
  end
  local ctor = rawget(obj, "ctor")
  if ctor then
    ctor(obj)
  end
end

---------------------------------------------------------------------------
-- Ordered collections: entries under integer keys from 0 or 1, with gaps
---------------------------------------------------------------------------

local function is_integer(k)
  return type(k) == "number" and k == math.floor(k)
end

local function any_entry(e)
  return e ~= nil
end

local function focusable(e)
  return e ~= nil and (type(e) ~= "table" or not e.skip)
end

local function extents(self, eligible)
  local min, max = 1000000, 0
  for k, e in pairs(self) do
    if is_integer(k) and eligible(e) then
      if k < min then
        min = k
      end
      if k > max then
        max = k
      end
    end
  end
  self.min, self.max = min, max
end

-- Steps are bounded by min and max, so a collection with nothing eligible
-- (or a key from outside) gives nil or an end instead of a search forever.
local function step_next(self, key, eligible)
  local min, max = self.min, self.max
  if type(min) ~= "number" or type(max) ~= "number" or min > max then
    return nil
  end
  if type(key) ~= "number" or key >= max then
    return min
  end
  for k = math.max(math.floor(key) + 1, min), max do
    if eligible(self[k]) then
      return k
    end
  end
  return min
end

local function step_prev(self, key, eligible)
  local min, max = self.min, self.max
  if type(min) ~= "number" or type(max) ~= "number" or min > max then
    return nil
  end
  if type(key) ~= "number" or key <= min then
    return max
  end
  for k = math.min(math.ceil(key) - 1, max), min, -1 do
    if eligible(self[k]) then
      return k
    end
  end
  return max
end

iterable = {}

function iterable:calcextents()
  extents(self, any_entry)
end

function iterable:getnext(key)
  return step_next(self, key, any_entry)
end

function iterable:getprev(key)
  return step_prev(self, key, any_entry)
end

-- Only an entry that carries the name counts: `min`, `max` and the methods
-- live in the same table. A name the index could not take (see ctor) is
-- looked for among the entries.
function iterable:rind(name)
  local k = self[name]
  if type(k) == "number" then
    local e = self[k]
    if type(e) == "table" and e.name == name then
      return e
    end
  end
  local min, max = rawget(self, "min"), rawget(self, "max")
  if type(min) == "number" and type(max) == "number" and max - min < 100000 then
    for i = min, max do
      local e = rawget(self, i)
      if type(e) == "table" and e.name == name then
        return e
      end
    end
  end
  return nil
end

-- The name index lives beside the methods, `min` and `max`: an entry's name
-- (a record the service named "install" or "max") never takes the place of
-- one of those; only a text name is indexed, so a number cannot replace an
-- entry either. rind finds such an entry all the same.
local function index_name(self, name, k)
  if type(name) ~= "string" or name == "min" or name == "max" then
    return
  end
  local held = self[name]
  if held == nil or type(held) == "number" then
    rawset(self, name, k)
  end
end

function iterable:ctor()
  self:calcextents()
  for k, e in ipairs(self) do
    if type(e) == "table" then
      index_name(self, e.name, k)
    end
  end
  local e = self[0]
  if type(e) == "table" then
    index_name(self, e.name, 0)
  end
end

-- Entries with a true `skip` are neither counted nor stepped onto.
iterable2 = {}

function iterable2:calcextents()
  extents(self, focusable)
end

function iterable2:getnext(key)
  return step_next(self, key, focusable)
end

function iterable2:getprev(key)
  return step_prev(self, key, focusable)
end

setclass(iterable2, iterable)
-- Completing the class ran its constructor on the class itself; extents
-- belong to each collection.
iterable2.min, iterable2.max = nil, nil

---------------------------------------------------------------------------
-- Files and digests
---------------------------------------------------------------------------

-- The names a pattern matches and how many; nil and why when the folder
-- could not be listed to its end: half a listing is never taken for the
-- folder (a caller deleting what it lists would leave the rest).
function listfiles(pattern)
  local names, n = {}, 0
  local name, why = findfirstfile(pattern)
  while name do
    n = n + 1
    names[n] = name
    name, why = findnextfile()
  end
  if why ~= nil then
    return nil, why
  end
  return names, n
end

function hashstring(s)
  hash_begin()
  hash_addstring(s)
  return hash_end()
end

function hashfile(path)
  return digest_files("", { path })
end

-- A file's bytes as they are, or nil when it cannot be opened or read.
function read_bytes(path)
  local f = io.open(path, "rb")
  if not f then
    return nil
  end
  local text = f:read("*a")
  f:close()
  return text
end

-- Every file the application rewrites is written in full under a temporary
-- name in its own folder and then moved over the old file in one step, so a
-- failure at any moment leaves the old file or the new one, never a truncated
-- one. A read-only file is not replaced. True, or nil and the reason; the
-- temporary file never stays behind.
function save_text(path, text, mode, durable)
  local temp = path .. ".grntmp"
  local f, err = io.open(temp, mode)
  if not f then
    return nil, err
  end
  local written, werr = f:write(text)
  local flushed, ferr
  if written then
    flushed, ferr = f:flush()
    -- What must survive a power cut (a kept stage time) reaches the disk
    -- before the rename puts it in place.
    if flushed and durable and not flush_to_disk(f) then
      flushed, ferr = nil, "cannot be written to the disk"
    end
  end
  local closed, cerr = f:close()
  if not (written and flushed and closed) then
    os.remove(temp)
    return nil, werr or ferr or cerr or "write failed"
  end
  if not replace_file(temp, path) then
    os.remove(temp)
    return nil, "cannot be replaced (read-only?)"
  end
  return true
end

local function write_file(s, path, mode)
  local saved, err = save_text(path, s, mode)
  if not saved then
    error(path .. ": " .. tostring(err), 3)
  end
end

function dump(s, path)
  write_file(s, path, "w")
end

function dumpbin(s, path)
  write_file(s, path, "wb")
end
