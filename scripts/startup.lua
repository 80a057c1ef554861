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

-- Decodes before writing: a reply that is not JSON still raises the decoder's
-- error, but the good cached copy of an earlier start survives it.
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
  if not no_net then
    writeJsonCache(s, name)
  end
  if type(decoded) ~= "table" then
    return
  end
  for _, v in pairs(decoded) do
    if use_id then
      if type(v) == "table" and v.id then
        loc_t[v.id] = v
      end
    else
      loc_t[#loc_t + 1] = v
    end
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
