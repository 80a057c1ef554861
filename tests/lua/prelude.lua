-- Helpers for the Lua test files, loaded before each of them into the plug-in's
-- script state. A file registers its cases with test(name, fn); the runner runs
-- each case in a fresh plug-in. `testhost` (from the runner) drives the plug-in
-- and returns the drawing calls the game recorded.

__cases = {}

function test(name, fn)
  __cases[#__cases + 1] = { name = name, fn = fn }
end

-- Ends the case as skipped, with the reason shown by the test report.
function skip(reason)
  error({ skip = reason }, 0)
end

function __run_case(i)
  local ok, err = xpcall(__cases[i].fn, function(e)
    if type(e) == "table" and e.skip then
      return e
    end
    return debug.traceback(tostring(e), 2)
  end)
  if ok then
    return ""
  elseif type(err) == "table" then
    return "skip: " .. err.skip
  end
  return err
end

-- A stable text form of any value: tables with sorted keys, strings quoted.
function repr(v, seen)
  local t = type(v)
  if t == "string" then
    return string.format("%q", v)
  elseif t ~= "table" then
    return tostring(v)
  end
  seen = seen or {}
  if seen[v] then
    return "<cycle>"
  end
  seen[v] = true
  local keys = {}
  for k in pairs(v) do
    keys[#keys + 1] = k
  end
  table.sort(keys, function(a, b)
    if type(a) == type(b) and (type(a) == "number" or type(a) == "string") then
      return a < b
    end
    return type(a) < type(b)
  end)
  local parts = {}
  for _, k in ipairs(keys) do
    parts[#parts + 1] = "[" .. repr(k, seen) .. "]=" .. repr(v[k], seen)
  end
  seen[v] = nil
  return "{" .. table.concat(parts, ", ") .. "}"
end

local function deep_equal(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then
    return a == b
  end
  for k, v in pairs(a) do
    if not deep_equal(v, b[k]) then
      return false
    end
  end
  for k in pairs(b) do
    if a[k] == nil then
      return false
    end
  end
  return true
end

-- Deep equality; the failure names the test file's line.
function eq(actual, expected, what)
  if not deep_equal(actual, expected) then
    error(string.format("%s:\n  expected %s\n  got      %s", what or "value", repr(expected), repr(actual)), 2)
  end
end

function ok(cond, what)
  if not cond then
    error(what or "condition failed", 2)
  end
end

-- Calls fn, which must raise an error whose message contains `text`; returns
-- the message.
function raises(fn, text, what)
  local good, msg = pcall(fn)
  if good then
    error((what or "call") .. ": no error raised", 2)
  end
  msg = tostring(msg)
  if text and not string.find(msg, text, 1, true) then
    error(string.format("%s: error %q does not contain %q", what or "call", msg, text), 2)
  end
  return msg
end

local function number_text(n)
  return string.format("%g", n)
end

-- The recorded drawing calls as texts, "WriteText 10 465 Gravelrunner v0.40.1460";
-- `only` (a list of operation names) filters them.
function drawn(only)
  local keep
  if only then
    keep = {}
    for _, op in ipairs(only) do
      keep[op] = true
    end
  end
  local out = {}
  for _, c in ipairs(testhost.calls()) do
    if not keep or keep[c.op] then
      local parts = { c.op }
      for _, a in ipairs(c) do
        parts[#parts + 1] = type(a) == "number" and number_text(a) or a
      end
      out[#out + 1] = table.concat(parts, " ")
    end
  end
  return out
end

-- Draws one menu frame and returns what it drew.
function draw_frame(only)
  testhost.clear_calls()
  testhost.draw()
  return drawn(only)
end

-- Front-end navigation as the host reports it.
function press(what)
  local flags = {
    up = { 0, true },
    down = { 0, false, true },
    left = { 0, false, false, true },
    right = { 0, false, false, false, true },
    select = { 0, false, false, false, false, true },
  }
  local f = assert(flags[what], what)
  testhost.event(unpack(f, 1, 6))
end

function type_char(code)
  testhost.event(code, false, false, false, false, false)
end

-- Text mode by default, so line ends read the same on every platform.
function read_file(path, mode)
  local f = io.open(path, mode or "r")
  if not f then
    return nil
  end
  local s = f:read("*a")
  f:close()
  return s
end

function write_file(path, s)
  local f = assert(io.open(path, "wb"))
  f:write(s)
  f:close()
end

-- Fixture files: written whole in binary mode (folders made first), read whole
-- or nil when missing.
function fixture_write(path, text)
  mkpath(path)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

function fixture_read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*all")
  f:close()
  return s
end

-- The request queue stood in for: `answer(path)` gives the body of each
-- request sent (false or nil: the transfer fails). Returns the paths sent,
-- in order.
function fake_service(answer)
  local sent, bodies = {}, {}
  send_get = function(path)
    sent[#sent + 1] = path
    bodies[#sent] = answer(path) or false
    return #sent
  end
  get_status = function(id)
    return bodies[id] and NET_DONE or NET_ERROR
  end
  receive = function(id)
    return bodies[id] or ""
  end
  return sent
end

local function workers_busy()
  for _, co in ipairs(coStack) do
    if type(co) == "thread" and coroutine.status(co) ~= "dead" then
      return true
    end
  end
  return false
end

-- Draws `frames` menu frames (6 by default), then more until every worker has
-- finished or waits for the player at the waiting dialog's retry prompt: a
-- worker may wait for a thread of its own (packing an archive) for a while.
function settle(frames)
  for _ = 1, frames or 6 do
    testhost.draw()
  end
  for _ = 1, 100000 do
    if not workers_busy() or (gui_stack.curr == netwait2_gui and netwait2_gui.result == -1) then
      return
    end
    testhost.draw()
  end
  error("workers still busy", 2)
end

-- Moves the focus of a dialog to its control named `key` (or labelled so).
function focus(dlg, key)
  local found
  for i, c in ipairs(dlg.controls) do
    c.bsel = false
    if found == nil and (c.name == key or c.txt == key) then
      found = i
    end
  end
  if found == nil then
    error("no entry " .. tostring(key), 2)
  end
  dlg.selind = found
  dlg.controls[found].bsel = true
  return dlg.controls[found]
end

-- The texts one menu frame writes, in order.
function screen_texts()
  local out = {}
  for _, line in ipairs(draw_frame({ "WriteText" })) do
    out[#out + 1] = string.match(line, "^WriteText %S+ %S+ (.*)$")
  end
  return out
end

-- dl2file as the service answers: `bodies` maps a URL to the body it gets
-- (false: the transfer fails); any other URL gets the reference service's
-- package of that path below "plugin/data/" when `others_from_demo` is true,
-- and fails otherwise. Returns the list of URLs fetched, in order.
function serve_packages(bodies, others_from_demo)
  local fetched = {}
  bodies = bodies or {}
  dl2file = function(url, path)
    fetched[#fetched + 1] = url
    local body = bodies[url]
    if body == nil and others_from_demo then
      body = testhost.demo_package(string.sub(url, #"plugin/data/" + 1))
    end
    if not body then
      return false
    end
    fixture_write(path, body)
    return true
  end
  return fetched
end

-- The bytes of a zip whose entries are named exactly as given: { {name, text}, ... }.
function fixture_zip(entries)
  local z = zip_open("made.zip")
  ok(z ~= 0, "zip_open")
  for i, e in ipairs(entries) do
    fixture_write("src" .. i, e[2])
    ok(zip_addfile(z, "src" .. i, e[1]), e[1])
    os.remove("src" .. i)
  end
  zip_close(z)
  local bytes = fixture_read("made.zip")
  os.remove("made.zip")
  return bytes
end

-- Runs `f` and counts the digests and unpackings it started outside a worker,
-- that is inside the host call itself: a check must leave those to a worker,
-- whose unpacking runs on a thread of its own.
function file_work_in_call(f)
  local n = 0
  local function counted(real)
    return function(...)
      if coroutine.running() == nil then
        n = n + 1
      end
      return real(...)
    end
  end
  local begin, unpack_now = hash_begin, unzip
  hash_begin, unzip = counted(begin), counted(unpack_now)
  local done, err = pcall(f)
  hash_begin, unzip = begin, unpack_now
  assert(done, err)
  return n
end

-- Failing at a given call of findnextfile, as a folder whose listing breaks
-- off: the host reports it as nil and why.
function failing_listing(at_call, pattern)
  local real_first, real_next = findfirstfile, findnextfile
  local calls, listing = 0, false
  findfirstfile = function(p)
    listing = pattern == nil or string.find(p, pattern, 1, true) ~= nil
    calls = 0
    return real_first(p)
  end
  findnextfile = function()
    calls = calls + 1
    if listing and calls == at_call then
      return nil, "the folder could not be listed"
    end
    return real_next()
  end
  return function()
    findfirstfile, findnextfile = real_first, real_next
  end
end
