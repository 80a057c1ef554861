-- Car physics packages and car models: their checks against the expected
-- digests, downloads and installs into one of the host's car slots, the car
-- groups, the car chooser and the car manager of the Utils menu.
--
-- An install stages the car's package in "grndata\Physics\<slot>", then
-- prepares beside the host's files a "Physics" folder of the staging
-- folder's files, its "Physics.rbz" and a "cars\cars.ini" whose slot section
-- points at the car's model (and the model's folder, when the model is
-- fetched), and replaces them in one change (host_files, catalogue.lua):
-- all of them or none. The host's files are backed up once before the first
-- change, and an install whose backup cannot be made changes nothing.

for id, digest in pairs(digests.cars) do
  if cars[id] then
    cars[id].hash = digest
  end
end
for id, digest in pairs(digests.carmodels) do
  if carmodels[id] then
    carmodels[id].hash = digest
  end
end

-- Stepped through by the car manager's option, as the service extends it.
setclass(cars, iterable)

local PACKAGES = "grndata\\cars\\"
local STAGING = "grndata\\Physics\\"
local PHYSICS_ARCHIVE = "Physics.rbz"
local CAR_LIST = "cars\\cars.ini"

-- A record whose path can name a folder; anything else is not installable.
local function car_record(id)
  local car = cars[tonumber(id)]
  if type(car) == "table" and plain_name(car.path) then
    return car
  end
end

local function model_record(id)
  local model = carmodels[tonumber(id)]
  if type(model) == "table" and plain_name(model.path) and plain_name(model.filename) then
    return model
  end
end

local function model_file(model)
  return "Cars\\" .. model.path .. "\\" .. model.filename .. ".sgc"
end

---------------------------------------------------------------------------
-- Car physics packages
---------------------------------------------------------------------------

-- The car's physics as the host reads them: the folder of the slot whose
-- number is the car id, or the host's archive when the folder lacks them.
function cars:get_hash(slot)
  local car = car_record(slot)
  return digest_of(physics.path .. (car and car.path or "") .. "\\", self.files)
end

-- The same digest as a step of a file chain, failing unless it is `expected`.
function cars:hash_step(slot, expected)
  local car = car_record(slot)
  return { "hash", physics.path .. (car and car.path or "") .. "\\", self.files, expected }
end

function cars:check_hash(id)
  local car = car_record(id)
  if car == nil then
    return false
  end
  local folder = PACKAGES .. car.path
  if not is_dir(folder) then
    unpack_archive(folder .. ".zip", true, car.path)
  end
  if not is_dir(folder) then
    return false
  end
  return digest_of(folder .. "\\", self.files) == car.hash
end

function cars:co_check_hash(id)
  if not self:check_hash(id) then
    return false
  end
  if global.settings.cars.download == "false" then
    return true
  end
  return carmodels:check_hash(cars[tonumber(id)].carmodel_id)
end

local function package_url(car)
  return "plugin/data/physics/cars/" .. car.path .. ".zip"
end

local function download_car(self, id, fetch)
  if self:check_hash(id) then
    return
  end
  local car = car_record(id)
  if car == nil then
    return
  end
  mkpath(PACKAGES .. "*.*")
  fetch(package_url(car), PACKAGES .. car.path .. ".zip", car.path)
end

function cars:download(id)
  download_car(self, id, fetch_package)
end

function cars:co_download(id)
  download_car(self, id, co_fetch_package)
  -- The body is a large string.
  collectgarbage("collect")
end

-- A file the install could not replace or remove: the player's line says
-- which, and the install goes no further.
local function not_installed(path)
  _ALERT(tostring(path) .. " could not be replaced; the car is not installed")
  return false
end

-- The host's physics prepared beside it, nothing of the host's touched: the
-- staging folder as the new "Physics" folder (the folder a stage start
-- drives with holds the staging folder's files alone) and packed as the new
-- "Physics.rbz". A worker packs over several frames. The changes, or false
-- (and the line said).
local function prepare_host_physics()
  local folder, archive = host_files.new("Physics"), host_files.new(PHYSICS_ARCHIVE)
  if not host_files.discard() then
    return not_installed(folder)
  end
  local copied, failed = copy_dir("grndata\\Physics", folder)
  if not copied then
    return not_installed(failed or folder)
  end
  if not pack_folder("grndata", "Physics", archive) then
    _ALERT(PHYSICS_ARCHIVE .. " could not be written; the car is not installed")
    return false
  end
  return { { path = "Physics" }, { path = PHYSICS_ARCHIVE } }
end

-- The slot's staging folder emptied of its files and filled with the
-- package. False (and the line said) when a file there cannot be removed or
-- replaced: the host's files are not touched then.
local function stage_car(car, staged)
  local names = listfiles(staged .. "\\*.*")
  if names == nil then
    _ALERT(staged .. " could not be listed; the car is not installed")
    return false
  end
  for _, name in ipairs(names) do
    local path = staged .. "\\" .. name
    if is_file(path) and DeleteFile(path) ~= 1 then
      return not_installed(path)
    end
  end
  local copied, failed = copy_dir(PACKAGES .. car.path, staged)
  if not copied then
    return not_installed(failed or staged)
  end
  return true
end

local prepare_model -- below, with the car models

local function not_backed_up()
  _ALERT("The game's files could not be backed up; the car is not installed")
  return false
end

-- The install step by step, after a package that did not match: its
-- download, its check, the staging and the host's physics prepared. What
-- prepare_host_physics gives, or false.
local function install_car_steps(self, id, slot, download)
  worker_pause_if_due() -- the backup copies the host's archive
  download(self, id)
  worker_pause_if_due()
  local car, target = car_record(id), slots[tonumber(slot)]
  if car == nil or target == nil or not self:check_hash(id) then
    return false
  end
  if not stage_car(car, STAGING .. target.path) then
    return false
  end
  worker_pause_if_due()
  return prepare_host_physics()
end

-- A model's digest the install's chain took, for the model's check that
-- follows it; taken once (a download after a failed check digests anew).
local known_model_digest

-- The usual install as one chain of file steps: the package's check (its
-- unpacking first when it is not unpacked), the slot's staging, the host's
-- physics prepared beside them and the model's digest. Nil when the package
-- did not match (the install then downloads it and goes the step-by-step
-- way); otherwise what prepare_host_physics gives, the same lines said.
local function install_car_chain(self, id, slot)
  local car, target = car_record(id), slots[tonumber(slot)]
  local folder, archive = host_files.new("Physics"), host_files.new(PHYSICS_ARCHIVE)
  if car == nil or target == nil or not host_files.discard() then
    return nil
  end
  local package, staged = PACKAGES .. car.path, STAGING .. target.path
  local steps = {}
  if not is_dir(package) then
    steps[1] = { "unzip", package .. ".zip", true, car.path, go_on = true, logged = true }
  end
  local check = #steps + 1
  steps[check] = { "hash", package .. "\\", self.files, car.hash }
  steps[check + 1] = { "clear_files", staged }
  steps[check + 2] = { "copy_dir", package, staged }
  steps[check + 3] = { "copy_dir", "grndata\\Physics", folder }
  steps[check + 4] = { "zip_dir", "grndata", "Physics", archive }
  local model = model_record(car.carmodel_id)
  if model ~= nil then
    steps[check + 5] = { "hash", "", { model_file(model) }, go_on = true }
  end
  local results = file_chain(steps)
  if #results <= check then
    return nil
  end
  local cleared = results[check + 1]
  if cleared[1] ~= true then
    if cleared[2] == nil then
      _ALERT(staged .. " could not be listed; the car is not installed")
      return false
    end
    return not_installed(cleared[2])
  end
  local staging = results[check + 2]
  if staging == nil or staging[1] ~= true then
    return not_installed(staging and staging[2] or staged)
  end
  local copied = results[check + 3]
  if copied == nil or copied[1] ~= true then
    return not_installed(copied and copied[2] or folder)
  end
  local packed = results[check + 4]
  if packed == nil or packed[1] ~= true then
    _ALERT(PHYSICS_ARCHIVE .. " could not be written; the car is not installed")
    return false
  end
  local digest = results[check + 5]
  if digest ~= nil then
    known_model_digest = { path = model_file(model), digest = digest[1] }
  end
  return { { path = "Physics" }, { path = PHYSICS_ARCHIVE } }
end

-- A package that does not match after its download is not installed: the
-- slot and the host's archive keep the car they had rather than half of one.
-- Nothing of the host's changes before its backups are whole, and then its
-- folder, its archive, the model's folder and the car list change together
-- or not at all.
local function install_car(self, id, slot, download, fetch_model)
  if not self:backup() then
    return not_backed_up()
  end
  local changes = install_car_chain(self, id, slot)
  if changes == nil then
    changes = install_car_steps(self, id, slot, download)
  end
  local model = changes and prepare_model(carmodels, car_record(id).carmodel_id, tonumber(slot), fetch_model)
  known_model_digest = nil
  if not model then
    host_files.discard()
    return false
  end
  for _, c in ipairs(model) do
    changes[#changes + 1] = c
  end
  if not host_files.replace(changes) then
    _ALERT("The game's files could not be replaced; the car is not installed")
    return false
  end
  return true
end

function cars:install(id, slot)
  return with_game_files(install_car, self, id, slot, self.download, fetch_package)
end

function cars:co_install(id, slot)
  return with_game_files(install_car, self, id, slot, self.co_download, co_fetch_package)
end

---------------------------------------------------------------------------
-- Car models
---------------------------------------------------------------------------

function carmodels:check_hash(id)
  local model = model_record(id)
  if model == nil then
    return false
  end
  local path, known = model_file(model), known_model_digest
  known_model_digest = nil
  if known ~= nil and known.path == path then
    return known.digest == model.hash
  end
  return hashfile(path) == model.hash
end

-- A model's files are the host's (its folder "Cars\<path>" may hold the
-- player's own): a download never unpacks into the folder. The folder's new
-- form is prepared beside it, "Cars\<path>.grnnew" (its files, the
-- package's over them), and moves in with a change of the host's files,
-- after the folder's backup (host_files.keep_folder).
local function model_folder(model)
  return "Cars\\" .. model.path
end

local function prepared_model_matches(model)
  return hashfile(host_files.new(model_folder(model)) .. "\\" .. model.filename .. ".sgc") == model.hash
end

-- The changes that put the model into its folder: none when it is there
-- already, the folder's own once its new form holds the model and its
-- backup is made. Nil when the model cannot be had; false (and the line
-- said) when the backup cannot be made. The archive kept from an earlier
-- download (a restore may have put the player's own model back since) is
-- unpacked before anything is fetched.
local function prepare_model_folder(self, model, id, fetch)
  if self:check_hash(id) then
    return {}
  end
  if global.settings.cars.download ~= "true" then
    return nil
  end
  local folder, archive = model_folder(model), "cars\\" .. model.path .. ".zip"
  if not (is_file(archive) and unpack_archive(archive, true, model.path, true) == 0
    and prepared_model_matches(model)) then
    mkpath("cars\\*.*")
    fetch("plugin/data/models/" .. model.path .. ".zip", archive, model.path, true)
    -- The body is a large string.
    collectgarbage("collect")
    if not prepared_model_matches(model) then
      host_files.drop(folder)
      return nil
    end
  end
  worker_pause_if_due()
  if not host_files.keep_folder(folder) then
    host_files.drop(folder)
    _ALERT("The game's files could not be backed up; the car model is not installed")
    return false
  end
  return { { path = folder } }
end

-- A download alone makes the model's folder the service's in a change of
-- its own. Whether the folder holds the model afterwards.
local function download_model(self, id, fetch)
  if self:check_hash(id) then
    return true
  end
  local model = model_record(id)
  if global.settings.cars.download ~= "true" or model == nil or not host_files.finish() then
    return false
  end
  local changes = prepare_model_folder(self, model, id, fetch)
  if changes and #changes > 0 and not host_files.replace(changes) then
    _ALERT(model_folder(model) .. " could not be replaced; the car model is not installed")
  end
  return self:check_hash(id)
end

function carmodels:download(id)
  return download_model(self, id, fetch_package)
end

function carmodels:co_download(id)
  return with_game_files(download_model, self, id, co_fetch_package)
end

-- The text of a car list with the slot's section pointed at the model: in
-- each "[Car0<slot>]" section (a repeated one too: the host may read either)
-- the line of each of the five keys gets the model's value after its "=",
-- and a key the section lacks is added after its last line. Every other byte
-- stays as it was: comments, values with ";", keys the INI reader would not
-- take, the line ends. Nil when the list has no such section.
local MODEL_KEYS = { "FileName", "IniFile", "ShaderFile", "ShaderSettings", "TexturePath" }

local function split_lines(text)
  local lines = {}
  for body, ending in string.gmatch(text, "([^\r\n]*)(\r?\n?)") do
    if body == "" and ending == "" then
      break
    end
    lines[#lines + 1] = { body = body, ending = ending }
  end
  return lines
end

local function model_key(body)
  local indent, key, sep = string.match(body, "^(%s*)([^=;%[]-)(%s*=%s*)")
  if key == nil then
    return nil
  end
  for _, k in ipairs(MODEL_KEYS) do
    if string.lower(key) == string.lower(k) then
      return k, indent .. key .. sep
    end
  end
end

local function pointed_car_list(text, section, values)
  local out, found = {}, false
  -- The section being pointed: the keys it had and its last line that is
  -- neither blank nor a comment (the missing keys go after it).
  local current = nil
  local function close_section()
    if current == nil then
      return
    end
    local last = current.last
    local ending = current.ending
    local at = last
    for _, k in ipairs(MODEL_KEYS) do
      if not current.seen[k] then
        if out[at].ending == "" then
          out[at].ending = ending -- the file ended inside the section
        end
        at = at + 1
        table.insert(out, at, { body = k .. "=" .. values[k], ending = ending })
      end
    end
    current = nil
  end
  for _, line in ipairs(split_lines(text)) do
    local name = string.match(line.body, "^%s*%[([^%]]*)%]")
    if name then
      close_section()
    end
    out[#out + 1] = line
    if name and string.lower(name) == string.lower(section) then
      found = true
      current = { seen = {}, last = #out, ending = line.ending ~= "" and line.ending or "\r\n" }
    elseif current ~= nil then
      local k, head = model_key(line.body)
      if k then
        line.body = head .. values[k]
        current.seen[k] = true
      end
      if not string.find(line.body, "^%s*$") and not string.find(line.body, "^%s*;") then
        current.last = #out
      end
    end
  end
  close_section()
  if not found then
    return nil
  end
  local parts = {}
  for i, line in ipairs(out) do
    parts[i] = line.body .. line.ending
  end
  return table.concat(parts)
end

-- The new car list prepared beside the host's (save_text), for the change
-- that replaces it. A car list without the slot's section is left as it
-- was: the host would not read a section it does not know.
local function prepare_car_list(model, slot)
  local section = "Car0" .. slot
  local folder = "\"Cars\\" .. model.path .. "\\"
  local file = folder .. model.filename
  local text = pointed_car_list(read_bytes(CAR_LIST) or "", section, {
    FileName = file .. ".sgc\"",
    IniFile = file .. ".ini\"",
    ShaderFile = file .. "_shaders.ini\"",
    ShaderSettings = file .. "_shader_settings\"",
    TexturePath = folder .. "Textures\\\"",
  })
  if text == nil then
    _ALERT(CAR_LIST .. " has no section " .. section .. ": the car model is not installed")
    return false
  end
  local saved, err = save_text(host_files.new(CAR_LIST), text, "wb")
  if not saved then
    _ALERT(CAR_LIST .. ": " .. tostring(err) .. "; the car model is not installed")
    return false
  end
  return { path = CAR_LIST }
end

-- A model that cannot be had gives way to its fallback; `tried` ends a chain
-- of fallbacks that leads back to itself. The changes of the model's folder
-- (when it changes) and of the car list, or false.
prepare_model = function(self, id, slot, fetch, tried)
  local model = model_record(id)
  local changes = model and prepare_model_folder(self, model, id, fetch)
  if changes == false then
    return false
  end
  if changes then
    local list = prepare_car_list(model, slot)
    if not list then
      return false
    end
    changes[#changes + 1] = list
    return changes
  end
  tried = tried or {}
  tried[tostring(id)] = true
  local fallback = model and model.fallback
  if fallback ~= nil and not tried[tostring(fallback)] then
    return prepare_model(self, fallback, slot, fetch, tried)
  end
  return false
end

local function install_model(self, id, slot, fetch)
  if not self:backup() then
    return not_backed_up()
  end
  local changes = prepare_model(self, id, slot, fetch)
  if not changes then
    host_files.discard()
    return false
  end
  if not host_files.replace(changes) then
    _ALERT(CAR_LIST .. " could not be replaced; the car model is not installed")
    return false
  end
  return true
end

function carmodels:install(id, slot)
  return install_model(self, id, slot, fetch_package)
end

function carmodels:co_install(id, slot)
  return with_game_files(install_model, self, id, slot, co_fetch_package)
end

---------------------------------------------------------------------------
-- Car groups and the car chooser
---------------------------------------------------------------------------

function getgroups()
  local ids = {}
  for id in pairs(cargroups) do
    if type(id) == "number" then
      ids[#ids + 1] = id
    end
  end
  table.sort(ids)
  return ids
end

-- Each car of the given groups once, keyed by id; a group or car the
-- catalogues do not know is left out. Both ids are compared as numbers: the
-- service may send either as a text ("2").
local function cars_of_group(gid, visit)
  gid = tonumber(gid)
  for _, pair in ipairs(car_group_map) do
    local id = tonumber(pair.car_id)
    if gid ~= nil and tonumber(pair.group_id) == gid and id ~= nil and type(cars[id]) == "table" then
      visit(id, cars[id])
    end
  end
end

function build_carlist(ids)
  local list = {}
  for _, gid in ipairs(ids) do
    if cargroups[gid] ~= nil then
      cars_of_group(gid, function(id, car)
        list[id] = car
      end)
    end
  end
  setclass(list, iterable)
  return list
end

function build_grouplist(ids)
  local out = {}
  for _, gid in ipairs(ids) do
    local group = cargroups[gid]
    if group ~= nil then
      local list = {}
      cars_of_group(gid, function(id, car)
        local model = carmodels[tonumber(car.carmodel_id)]
        local name = tostring(car.name)
        if type(model) == "table" then
          name = name .. " (" .. tostring(model.name) .. ")"
        end
        list[#list + 1] = { name = name, id = id }
      end)
      out[#out + 1] = { name = "[" .. tostring(group.name) .. "]", list = list }
    end
  end
  return out
end

cars_gui = chooser_gui({
  title = "Cars",
  extent = { 73, 49, 420, 450 },
  rows = 17,
  top_level = function(self)
    return build_grouplist(rawget(self, "groups") or getgroups())
  end,
})

-- The groups a rally allows; the chooser shows them from its next entry on.
function cars_gui:init(ids)
  self.groups = ids
  local list = self.controls:rind("list")
  if list.list ~= nil then
    list.list.act = build_grouplist(ids)
    list.list.stack = {}
  end
end

---------------------------------------------------------------------------
-- Downloads from a dialog entry
---------------------------------------------------------------------------

-- A download the player asked for that did not make the car drivable: the
-- entry alone would stay as it was, so the player is told which file did not
-- arrive whole (a network error, a folder that cannot be written, a package
-- that does not match), and the log keeps it.
local function report_failed_download(id)
  local car = car_record(id)
  if car == nil then
    return
  end
  local missing = {}
  if not cars:check_hash(id) then
    missing[#missing + 1] = "physics package " .. PACKAGES .. car.path .. ".zip"
  end
  local model = model_record(car.carmodel_id)
  if global.settings.cars.download == "true" and model ~= nil and not carmodels:check_hash(car.carmodel_id) then
    missing[#missing + 1] = "model cars\\" .. model.path .. ".zip"
  end
  if #missing > 0 then
    tell_player("Download failed for " .. cell_text(car.name) .. ": " .. table.concat(missing, ", ")
      .. " (not received, not written or not matching)", true)
  end
end

-- `ctrl.cp` / `ctrl.cm` true: the package / the model is known to match.
local function download_for_entry(ctrl, id)
  local car = cars[tonumber(id)]
  if ctrl.cp ~= true then
    cars:co_download(id)
  end
  if ctrl.cm ~= true and type(car) == "table" then
    carmodels:co_download(car.carmodel_id)
  end
  if cars:co_check_hash(id) then
    ctrl.val = ""
    ctrl:enable(false)
  else
    ctrl:enable(true)
    report_failed_download(id)
  end
end

function dlcar(ctrl, id)
  with_game_files(download_for_entry, ctrl, id)
end

-- The car manager: the entry is enabled when the car can be driven as it is;
-- selecting it while disabled fetches what is missing. It keeps the car's
-- name after a download, where the download entry of a stage empties it.
local function show_car(ctrl)
  local id = ctrl.id
  local car = cars[id]
  ctrl.val = car and car.name
  check_later(ctrl, function()
    return cars:co_check_hash(id)
  end, function(ready)
    ctrl:enable(ready)
  end)
end

-- The entry steps through the cars while disabled too: that is when it
-- matters which car a download would fetch.
local function step_car(ctrl, dlg, left)
  local id
  if left then
    id = cars:getprev(ctrl.id)
  else
    id = cars:getnext(ctrl.id)
  end
  if id ~= nil then
    ctrl:reset(id, dlg)
  end
  return true
end

local function fetch_car(ctrl)
  if ctrl.enabled then
    return true
  end
  createworker(function()
    dlcar(ctrl, ctrl.id)
    show_car(ctrl)
  end)
  return true
end

carinst_gui = gui:create({
  title = "Utils",
  controls = {
    { type = "option3", name = "car", txt = "Car:", values = cars, id = 0, onchange = show_car, sel = fetch_car,
      leftright = step_car },
    { txt = "Back", sel = function() gui_stack:pop_mute() return true end },
  },
})
