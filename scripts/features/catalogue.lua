-- The car catalogues as shipped. `preload` extends them from the service at
-- start (or from the cache files offline): records by id in `cars`,
-- `carmodels` and `cargroups`, pairs appended to `car_group_map`. Expected
-- digests (`hash`) belong to the service's packages: the shipped records get
-- theirs from features/digests.lua (cars.lua), the service's come with them.

-- The service's names become folder and file names below the host's folder;
-- only a plain name may, so nothing is written outside the folder meant.
-- Windows drops a trailing dot or blank ("c_xsara." would be "c_xsara") and
-- opens a device name as the device: neither is plain.
function plain_name(s)
  return type(s) == "string" and string.find(s, "^[%w_%-][%w_%-%. ]*$") ~= nil and string.find(s, "%.%.") == nil
    and string.find(s, "[. ]$") == nil and not is_device_name(s)
end

-- The host's eight car slots: folder below "Physics\" and the name shown.
slots = {
  [0] = { path = "c_xsara", name = "Xsara" },
  { path = "h_accent", name = "Accent" },
  { path = "mg_zr", name = "ZR" },
  { path = "m_lancer", name = "Lancer" },
  { path = "p_206", name = "206" },
  { path = "s_i2003", name = "Impreza 2003" },
  { path = "t_coroll", name = "Corolla" },
  { path = "s_i2000", name = "Impreza 2000" },
}
setclass(slots, iterable)

local function car(name, path, model, box)
  return { name = name, path = path, carmodel_id = model, box = box }
end

cars = {
  [0] = car("Citroen Xsara", "c_xsara", 0, 1261),
  car("Hyundai Accent", "h_accent", 1, 1262),
  car("MG ZR Super 1600", "mg_zr", 2, 1263),
  car("Mitsubishi Lancer Evo VII", "m_lancer", 3, 1264),
  car("Peugeot 206", "p_206", 4, 1265),
  car("Subaru Impreza 2003", "s_i2003", 5, 1266),
  car("Toyota Corolla", "t_coroll", 6, 1267),
  car("Subaru Impreza 2000", "s_i2000", 7, 1266),
}
-- A car's physics files, in the order its digest is taken over them.
cars.files = {
  "setups\\d_gravel.lsp", "setups\\d_snow.lsp", "setups\\d_tarmac.lsp", "common.lsp", "gravel.lsp",
  "repair.ini", "r_gravel.lsp", "r_snow.lsp", "r_tarmac.lsp", "snow.lsp", "tarmac.lsp",
}

local function model(name, path, filename)
  return { name = name, path = path, filename = filename, fallback = 0 }
end

carmodels = {
  [0] = model("Citroen Xsara", "XSARA", "xsara"),
  model("Hyundai Accent", "ACCENT", "accent"),
  model("MG ZR Super 1600", "ZR", "zr"),
  model("Mitsubishi Lancer Evo VII", "LANCER_EVO_VII", "Lancer_Evo_VII"),
  model("Peugeot 206", "PEUGEOT_206", "Peugeot_206"),
  model("Subaru Impreza 2003", "IMPREZA03", "impreza03"),
  model("Toyota Corolla", "COROLLA", "corolla"),
  model("Subaru Impreza 2000", "IMPREZA00", "impreza00"),
}

cargroups = { [1] = { name = "Default" } }

car_group_map = {}
for id = 0, 7 do
  car_group_map[#car_group_map + 1] = { group_id = 1, car_id = id }
end

---------------------------------------------------------------------------
-- The host files an install replaces: one change for all of them, and their
-- backups
---------------------------------------------------------------------------

local BACKUP = ".grnbak"
-- A file copied under this name beside its place is moved there once whole.
local TEMP = ".grntmp"
local NEW = ".grnnew"
local OLD = ".grnold"
local PHYSICS_ARCHIVE = "Physics.rbz"
local PHYSICS_FOLDER = "Physics"
local CAR_LIST = "cars\\cars.ini"

-- What an install or a restore changes, in the order it changes them. A
-- change names only these and the folders of car models (below): the
-- journal below cannot point anywhere else.
local HOST_FILES = {
  { path = PHYSICS_FOLDER, folder = true },
  { path = PHYSICS_ARCHIVE, folder = false },
  { path = CAR_LIST, folder = false },
}
local JOURNAL = "grndata\\hostfiles.grnjob"
-- The host's folder of car models: a change may name a folder directly in
-- it, one of a plain name that is neither the car list nor one of the
-- plug-in's forms beside a folder ("<name>.grnbak" and the like).
local MODELS = "Cars\\"
local FORMS = { NEW, OLD, BACKUP, TEMP }

local function exists(path)
  return is_file(path) or is_dir(path)
end

-- Removes what the plug-in made beside a host file; true once it is gone.
local function remove_path(path)
  if is_dir(path) then
    return deltree(path) == true
  elseif is_file(path) then
    remove_RO(path)
    DeleteFile(path)
  end
  return not exists(path)
end

local function model_folder(path)
  local name = type(path) == "string" and string.match(path, "^[Cc][Aa][Rr][Ss]\\([^\\]+)$")
  if not plain_name(name) or string.lower(path) == string.lower(CAR_LIST) then
    return false
  end
  local lower = string.lower(name)
  for _, form in ipairs(FORMS) do
    if string.sub(lower, -#form) == form then
      return false
    end
  end
  return true
end

-- What a change may name; the journal is a file on disk, and what it names
-- is taken only when it is one of these.
local function known(path)
  for _, h in ipairs(HOST_FILES) do
    if h.path == path then
      return h
    end
  end
  if model_folder(path) then
    return { path = path, folder = true }
  end
end

-- The model folders with one of the plug-in's forms beside them
-- ("<folder><form>"), or nil when the host's folder could not be listed.
local function model_folders_with(form)
  if not is_dir("Cars") then
    return {}
  end
  local names = listfiles(MODELS .. "*" .. form)
  if names == nil then
    return nil
  end
  local out = {}
  for _, name in ipairs(names) do
    local path = MODELS .. string.sub(name, 1, -#form - 1)
    if string.lower(string.sub(name, -#form)) == form and known(path) then
      out[#out + 1] = path
    end
  end
  return out
end

local function move(from, to)
  return os.rename(from, to) == true
end

-- One host path takes its prepared form ("<path>.grnnew"), or goes
-- (`remove`); its old form waits beside it ("<path>.grnold") until every path
-- of the change has changed. Done again after a stop, it finishes what was
-- left: a path whose new form is gone has changed already. A file where a
-- folder belongs (or the other way round) is the player's and stays.
local function swap_in(c)
  local path, h = c.path, known(c.path)
  if h.folder and is_file(path) or not h.folder and is_dir(path) then
    return false
  end
  if c.remove then
    return not exists(path) or move(path, path .. OLD)
  end
  if not exists(path .. NEW) then
    return true
  end
  if exists(path) and (exists(path .. OLD) or not move(path, path .. OLD)) then
    return false
  end
  return move(path .. NEW, path)
end

-- The same path put back as it was, its new form where it was prepared.
local function swap_out(c)
  local path = c.path
  if not c.remove and exists(path) and not exists(path .. NEW) and not move(path, path .. NEW) then
    return false
  end
  return not exists(path .. OLD) or not exists(path) and move(path .. OLD, path)
end

local function read_journal()
  local text = read_bytes(JOURNAL)
  if text == nil then
    return nil
  end
  local changes = {}
  for line in string.gmatch(text, "[^\n]+") do
    local remove, path = string.match(line, "^(%-?)(.*)$")
    if known(path) then
      changes[#changes + 1] = { path = path, remove = remove == "-" }
    end
  end
  return changes
end

host_files = {}

-- Where a change's new form of a host path is prepared.
function host_files.new(path)
  return path .. NEW
end

-- Drops the prepared form of one path.
function host_files.drop(path)
  return remove_path(path .. NEW)
end

-- Drops every prepared form that no change is using.
function host_files.discard()
  local clean = true
  for _, h in ipairs(HOST_FILES) do
    clean = remove_path(h.path .. NEW) and clean
  end
  local models = model_folders_with(NEW)
  for _, path in ipairs(models or {}) do
    clean = remove_path(path .. NEW) and clean
  end
  return clean and models ~= nil
end

-- Every path of `changes` ({ path =, remove = }, each new form prepared)
-- changes, or none does. The journal, written whole before the first path
-- changes, makes the change finish at the next start when the game stops in
-- the middle of it; a path that cannot change here puts the ones before it
-- back. True when all changed.
function host_files.replace(changes)
  for _, c in ipairs(changes) do
    if not known(c.path) or not (c.remove or exists(c.path .. NEW)) or not remove_path(c.path .. OLD) then
      host_files.discard()
      return false
    end
  end
  local lines = {}
  for _, c in ipairs(changes) do
    lines[#lines + 1] = (c.remove and "-" or "") .. c.path
  end
  mkpath(JOURNAL)
  if not save_text(JOURNAL, table.concat(lines, "\n") .. "\n", "wb", true) then
    host_files.discard()
    return false
  end
  for i, c in ipairs(changes) do
    if not swap_in(c) then
      local back = true
      for j = i, 1, -1 do
        back = swap_out(changes[j]) and back
      end
      -- Not all back: the journal stays, and the next start finishes the
      -- change rather than leave it half made.
      if back and DeleteFile(JOURNAL) == 1 then
        host_files.discard()
      end
      return false
    end
  end
  DeleteFile(JOURNAL)
  -- The old forms go without the install waiting for them: the old archive
  -- alone is several MB, whose blocks the file system frees inside the call.
  local removals = {}
  for _, c in ipairs(changes) do
    local old = c.path .. OLD
    if is_dir(old) then
      removals[#removals + 1] = { "deltree", old }
    elseif is_file(old) then
      removals[#removals + 1] = { "delete_file", old }
    end
  end
  remove_later(removals)
  return true
end

-- At a start, and before an install prepares anything: a change the game
-- stopped in is finished, and what an earlier one left beside the host's
-- files is removed. False when that could not be done (it is tried again).
function host_files.finish()
  if is_file(JOURNAL) then
    local changes = read_journal()
    if changes == nil then
      return false
    end
    for _, c in ipairs(changes) do
      if not swap_in(c) then
        return false
      end
    end
    if DeleteFile(JOURNAL) ~= 1 then
      return false
    end
  end
  local clean = host_files.discard()
  for _, h in ipairs(HOST_FILES) do
    -- A backup's copy the game stopped in the middle of (its copy runs
    -- beside the game's frames) goes too: the backup is made again whole.
    clean = remove_path(h.path .. OLD) and remove_path(h.path .. BACKUP .. TEMP) and clean
  end
  local olds, temps = model_folders_with(OLD), model_folders_with(BACKUP .. TEMP)
  for _, path in ipairs(olds or {}) do
    -- Without a journal an old model folder is one an earlier version's
    -- unpacking stopped in the middle of moving: it is the player's, and it
    -- goes back where the folder is missing.
    if exists(path) then
      clean = remove_path(path .. OLD) and clean
    else
      clean = move(path .. OLD, path) and clean
    end
  end
  for _, path in ipairs(temps or {}) do
    clean = remove_path(path .. BACKUP .. TEMP) and clean
  end
  return clean and olds ~= nil and temps ~= nil
end

-- A copy made under a temporary name and moved into place: a backup is whole
-- or not there.
local function copy_whole(from, to)
  local temp = to .. TEMP
  remove_path(temp)
  if CopyFile(from, temp, 0) == 1 then
    -- A backup is never written over: one that another writer made while
    -- this copy ran beside the game's frames is the older, and is kept.
    if is_file(to) then
      remove_path(temp)
      return true
    end
    if replace_file(temp, to) then
      return true
    end
  end
  remove_path(temp)
  return false
end

-- A model's folder is backed up before the first change replaces it (an
-- install, or a download of the model): its copy, "Cars\<model>.grnbak\"
-- (for a host without the folder, a file of that name saying so), is made
-- under a temporary name and moved into place, so it is whole or not there,
-- and it is kept until the restore puts it back. True when it is there.
local NO_MODEL_FOLDER = "The host had no folder of this car model before the first install.\n"

function host_files.keep_folder(path)
  local backup, temp = path .. BACKUP, path .. BACKUP .. TEMP
  if not known(path) then
    return false
  end
  if exists(backup) then
    return true
  end
  if not remove_path(temp) then
    return false
  end
  local made
  if is_dir(path) then
    made = copy_dir(path, temp) == true
  else
    made = save_text(temp, NO_MODEL_FOLDER, "wb") == true
  end
  if made and move(temp, backup) then
    return true
  end
  remove_path(temp)
  return false
end

-- The car list's backup is its own marker. True when it is there (or the
-- host has no car list to keep).
function carmodels:backup()
  if not host_files.finish() then
    return false
  end
  if is_file(CAR_LIST .. BACKUP) or not is_file(CAR_LIST) then
    return true
  end
  return copy_whole(CAR_LIST, CAR_LIST .. BACKUP)
end

-- The host reads its "Physics" folder before its archive, and an install
-- replaces both: the folder is kept with the archive. Its copy (or, for a
-- host without the folder, a file of that name saying so) is made first; the
-- archive's backup, made last, marks the pair as whole. A folder copy without
-- it is an interrupted one and is made again.
local FOLDER_COPY = PHYSICS_FOLDER .. BACKUP
local NO_FOLDER = "The host had no Physics folder before the first install.\n"

local function backup_folder()
  if not remove_path(FOLDER_COPY) then
    return false
  end
  if is_dir(PHYSICS_FOLDER) then
    local copied = copy_dir(PHYSICS_FOLDER, FOLDER_COPY)
    return copied == true
  end
  return save_text(FOLDER_COPY, NO_FOLDER, "wb") == true
end

-- True when the host's originals are kept whole: an install that cannot
-- have its backups changes nothing.
function cars:backup()
  if not host_files.finish() then
    return false
  end
  if not is_file(PHYSICS_ARCHIVE .. BACKUP) then
    if not is_file(PHYSICS_ARCHIVE) or not backup_folder()
      or not copy_whole(PHYSICS_ARCHIVE, PHYSICS_ARCHIVE .. BACKUP) then
      return false
    end
  end
  return carmodels:backup()
end

-- A backup's copy where the change takes it from; read-only flags do not
-- come along, or the host's file could not be replaced next time.
local function prepare_from_backup(path)
  local new = path .. NEW
  if not remove_path(new) or CopyFile(path .. BACKUP, new, 0) ~= 1 then
    return false
  end
  remove_RO(new)
  return true
end

-- Puts back what the backups hold, in one change of the host's files; the
-- backups are deleted only once it is made, the archive's (the marker) last,
-- so a restore that fails or is stopped is made again, whole, at the next
-- start. Nil when there was nothing to put back, else whether all went back.
local function restore_backups()
  local changes = {}
  local physics = is_file(PHYSICS_ARCHIVE .. BACKUP)
  if physics then
    if is_dir(FOLDER_COPY) then
      if not remove_path(PHYSICS_FOLDER .. NEW) or copy_dir(FOLDER_COPY, PHYSICS_FOLDER .. NEW) ~= true then
        return false
      end
      changes[#changes + 1] = { path = PHYSICS_FOLDER }
    else
      -- No copy (or a backup of an earlier version, which made none for a
      -- host without the folder): the host had no folder.
      changes[#changes + 1] = { path = PHYSICS_FOLDER, remove = true }
    end
    if not prepare_from_backup(PHYSICS_ARCHIVE) then
      return false
    end
    changes[#changes + 1] = { path = PHYSICS_ARCHIVE }
  end
  -- The model folders before the car list that points at them.
  local models = model_folders_with(BACKUP)
  if models == nil then
    return false
  end
  for _, path in ipairs(models) do
    if is_dir(path .. BACKUP) then
      if not remove_path(path .. NEW) or copy_dir(path .. BACKUP, path .. NEW) ~= true then
        return false
      end
      changes[#changes + 1] = { path = path }
    else
      changes[#changes + 1] = { path = path, remove = true }
    end
  end
  local list = is_file(CAR_LIST .. BACKUP)
  if list then
    if not prepare_from_backup(CAR_LIST) then
      return false
    end
    changes[#changes + 1] = { path = CAR_LIST }
  end
  if #changes == 0 then
    return nil
  end
  if not host_files.replace(changes) then
    return false
  end
  -- A backup left behind would be put back at every start, undoing the
  -- player's own later changes: it goes, read-only or not.
  -- A model folder's backup has no marker but its name: it is moved off
  -- that name in one step before it is deleted, so that a delete that fails
  -- or stops halfway never leaves half a backup to be put back next time.
  for _, path in ipairs(models) do
    local gone = path .. BACKUP .. TEMP
    if not remove_path(gone) or not move(path .. BACKUP, gone) then
      return false
    end
    remove_path(gone) -- else the next start's
  end
  if list and not remove_path(CAR_LIST .. BACKUP) then
    return false
  end
  if physics then
    if not remove_path(PHYSICS_ARCHIVE .. BACKUP) then
      return false
    end
    remove_path(FOLDER_COPY)
  end
  return true
end

-- At every start: a change of the host's files the game stopped in is
-- finished, then, with "restore" on, the backups go back. Nil when there was
-- nothing to restore, else whether everything went back; a failure is said
-- and the backups stay for the next start.
function cars:restore()
  host_files.finish()
  if global.settings.cars.restore ~= "true" then
    return nil
  end
  local restored = restore_backups()
  if restored == false then
    host_files.discard()
    _ALERT("The game's files could not all be put back from their backups; the next start tries again")
  end
  return restored
end

---------------------------------------------------------------------------
-- Saved setups per car
---------------------------------------------------------------------------

-- Each name as the setup entry, the editor and the stage start take it:
-- below "savedgames\", so a file in a car's folder is "<folder>\<file>".
local function setup_list(pattern, folder)
  local names = listfiles(pattern) or {} -- a folder that cannot be listed offers the default only
  local list = { [0] = "default" }
  for i, name in ipairs(names) do
    list[i] = (folder or "") .. name
  end
  setclass(list, iterable)
  return list
end

function cars:findsetups()
  local id = 0
  while self[id] ~= nil do
    self[id].setups = setup_list("savedgames\\" .. id .. "slot*.lsp")
    id = id + 1
  end
end

-- A car the service added (id above the host's eight) keeps its setups in a
-- folder of its own; the host's cars use the slot files. A folder's setups are
-- listed with the folder, so that the entry, the editor and the stage start
-- all find the file below "savedgames\".
function cars:findnewsetups(id)
  local car = self[id]
  if type(car) ~= "table" or not plain_name(car.path) then
    return
  end
  local folder = "savedgames\\" .. tostring(car.path)
  if not is_dir(folder) then
    mkpath(folder .. "\\*.*")
  end
  if tonumber(id) > 7 then
    car.setups = setup_list(folder .. "\\*.lsp", car.path .. "\\")
  else
    car.setups = setup_list("savedgames\\" .. id .. "slot*.lsp")
  end
end
