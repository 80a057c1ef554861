-- Start-up loading. After the game interface is handed over, the plug-in calls
-- `preload` when the service answered its version check and `disable_net` when
-- it did not. Each car catalogue comes from the service and is kept in a JSON
-- cache file, which is what an offline start reads. `startup_mode` records
-- which start the plug-in made.

cachedir = "grndata\\cache\\"

local function cache_path(name)
  return cachedir .. name .. ".json"
end

-- A cache that cannot be written is skipped: it is a convenience. The old
-- copy then stays whole (save_text).
function writeJsonCache(s, name)
  local path = cache_path(name)
  mkpath(path)
  save_text(path, s, "wb")
end

function readJsonCache(name)
  local f = io.open(cache_path(name), "rb")
  if not f then
    return nil
  end
  local s = f:read("*all")
  f:close()
  return s
end

-- A record from the service completes the shipped record of the same id:
-- fields found at start (a car's `setups`, its `box`) stay unless the service
-- names them.
local function merge_record(loc_t, v)
  local known = loc_t[v.id]
  if type(known) ~= "table" then
    loc_t[v.id] = v
    return
  end
  for k, field in pairs(v) do
    known[k] = field
  end
end

-- The service sends the whole map, shipped pairs included: a pair is added
-- once, so a car is listed once in its group.
local function pair_key(v)
  if type(v) == "table" and v.group_id ~= nil and v.car_id ~= nil then
    return tostring(v.group_id) .. "\0" .. tostring(v.car_id)
  end
end

local function append_pairs(loc_t, decoded)
  local present = {}
  for _, v in ipairs(loc_t) do
    local k = pair_key(v)
    if k then present[k] = true end
  end
  for _, v in pairs(decoded) do
    local k = pair_key(v)
    if k == nil or not present[k] then
      loc_t[#loc_t + 1] = v
      if k then present[k] = true end
    end
  end
end

-- Decodes before writing, and only a table may replace the cache: a refusal
-- ("0 ...") or an error page decodes as a number, a text or nil, and the good
-- copy of an earlier start must survive it for the next offline start. A text
-- that is not JSON at all still raises the decoder's error.
function update_local(name, loc_t, use_id, no_net)
  local s
  if no_net then
    s = readJsonCache(name)
  else
    s = download2("plugin/" .. buildver.build .. "/" .. name .. ".php")
  end
  if s == nil then
    return
  end
  local decoded = Json.Decode(s)
  if type(decoded) ~= "table" then
    -- Reported, not raised: the other catalogues still load.
    _ALERT(name .. ": not a catalogue: " .. string.sub(s, 1, 200))
    return
  end
  if not no_net then
    writeJsonCache(s, name)
  end
  if use_id then
    for _, v in pairs(decoded) do
      if type(v) == "table" and v.id then
        merge_record(loc_t, v)
      end
    end
  else
    append_pairs(loc_t, decoded)
  end
end

function preload(no_net)
  startup_mode = no_net and "disable_net" or "preload"
  update_local("cars", cars, true, no_net)
  setclass(cars, iterable)
  update_local("carmodels", carmodels, true, no_net)
  update_local("cargroups", cargroups, true, no_net)
  update_local("car_group_map", car_group_map, false, no_net)
end

function disable_net()
  startup_mode = "disable_net"
  main_gui:offline()
  preload(true)
end

-- Logs in with the stored name and password key; the login result dialog
-- sends the request and closes itself on success.
function autologin()
  local t = global.settings.login
  local passkey = t[PASSKEY]
  if t.name == nil or passkey == nil then
    return
  end
  gui_stack:push(loginresult_gui, login_request(t.name, passkey))
  -- Before the outcome is known: the developer tools work offline too.
  open_developer_utils(t.name)
end

function grn_lua_init()
  remove_RO("Physics.rbz")
  global:readsettings()
  cars:findsetups()
  global.version = buildver.maj .. "." .. buildver.min .. "." .. buildver.build
  if global.settings.login.auto == "true" then
    autologin()
  end
  global:restore()
end

grn_lua_init()
