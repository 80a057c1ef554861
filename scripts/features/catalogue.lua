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
-- Backups of the host files an install replaces
---------------------------------------------------------------------------

local BACKUP = ".grnbak"

local function file_exists(path)
  local f = io.open(path, "rb")
  if f then
    f:close()
    return true
  end
  return false
end

local function backup_once(path)
  if not file_exists(path .. BACKUP) then
    CopyFile(path, path .. BACKUP, 1)
  end
end

-- The backup is deleted only after it was put back: a failed copy keeps the
-- one good copy of the host's file. After that it is always deleted, read-only
-- or not: a backup of a read-only file carries the flag, and one left behind
-- would be applied again at every start, undoing the player's own later
-- changes. The copy goes to a temporary name beside the host's file and is
-- moved over it in one step, so the game never finds half a car list or
-- archive; a read-only host file is made writable first, or it could not be
-- replaced.
local function restore_from_backup(path)
  local backup = path .. BACKUP
  if global.settings.cars.restore ~= "true" or not file_exists(backup) then
    return false
  end
  local temp = path .. ".grntmp"
  remove_RO(temp)
  DeleteFile(temp)
  if CopyFile(backup, temp, 0) ~= 1 then
    return false
  end
  remove_RO(temp)
  remove_RO(path)
  if replace_file(temp, path) then
    remove_RO(backup)
    DeleteFile(backup)
    return true
  end
  DeleteFile(temp)
  return false
end

local PHYSICS_ARCHIVE = "Physics.rbz"
local PHYSICS_FOLDER = "Physics"
local CAR_LIST = "cars\\cars.ini"

function carmodels:backup()
  backup_once(CAR_LIST)
end

function carmodels:restore()
  restore_from_backup(CAR_LIST)
end

-- The host reads its "Physics" folder before its archive, and an install
-- copies the car and the common physics into it: the folder is part of what
-- the host reads and is kept with the archive. Its copy is made before the
-- archive's, whose backup marks the pair as made: a folder copy without it is
-- an interrupted one, made again. A host without the folder gets none, and a
-- restore then removes the folder the installs made.
local function backup_folder_once()
  if file_exists(PHYSICS_ARCHIVE .. BACKUP) then
    return
  end
  deltree(PHYSICS_FOLDER .. BACKUP)
  if is_dir(PHYSICS_FOLDER) then
    copy_dir(PHYSICS_FOLDER, PHYSICS_FOLDER .. BACKUP)
  end
end

-- After the archive was put back: the folder as it was before the first
-- install. The copy is deleted once it is back in place.
local function restore_folder()
  deltree(PHYSICS_FOLDER)
  local backup = PHYSICS_FOLDER .. BACKUP
  if is_dir(backup) then
    if copy_dir(backup, PHYSICS_FOLDER) then
      deltree(backup)
    end
  end
end

function cars:backup()
  backup_folder_once()
  backup_once(PHYSICS_ARCHIVE)
  carmodels:backup()
end

function cars:restore()
  if restore_from_backup(PHYSICS_ARCHIVE) then
    restore_folder()
  end
  carmodels:restore()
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
