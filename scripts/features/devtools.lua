-- Developer tools of the Utils menu: they prepare the ".put" upload files
-- that describe a car physics package or a car model to the service, and the
-- extended Utils menu that a developer account's automatic login opens.

local function folder_entry(ctrl)
  local entry = ctrl.list[ctrl.selind]
  if entry == nil or not entry.d or entry.n == "[..]" then
    return nil
  end
  return string.sub(entry.n, 2, -2)
end

-- Three "key: value" lines, no line end after the last.
local function write_put(path, lines)
  dumpbin(table.concat(lines, "\n"), path)
end

local PHYSICS = "grnphysics\\"
local MODELS = "grncars\\"

function make_physics_put(name)
  local folder = PHYSICS .. name .. "\\"
  hash_begin()
  for _, file in ipairs(cars.files) do
    hash_addfile(folder .. file)
  end
  local digest = hash_end()
  local archive = PHYSICS .. name .. ".zip"
  zip_dir("grnphysics", name, archive)
  local zip = base64_enc_file(archive) or ""
  write_put(PHYSICS .. name .. ".put", { "path: " .. name, "hash: " .. digest, "zip: " .. zip })
  DeleteFile(archive)
end

-- A folder without a ".sgc" model file has nothing to describe: it is left
-- alone rather than written with an empty name.
function make_model_put(name)
  local model = findfirstfile(MODELS .. name .. "\\*.sgc")
  if model == nil or model == "" then
    return false
  end
  local digest = hashfile(MODELS .. name .. "\\" .. model)
  write_put(MODELS .. name .. ".put",
    { "path: " .. name, "filename: " .. string.gsub(model, "%.[sS][gG][cC]$", ""), "hash: " .. digest })
  return true
end

local close_mute = close_dialog_mute

-- Both tools share one shape: "Back" and a folder list whose folder entries
-- run the tool instead of opening.
local function tool_dialog(title, base, make)
  local dlg = gui:create({
    title = title,
    extent = center_extent(400, 40, 19),
    controls = {
      { txt = "Back", sel = close_mute },
      { type = "dirlist", base = base, filter = "*.*", rows = 17,
        sel = function(ctrl, d)
          local name = folder_entry(ctrl)
          if name == nil then
            return dirlistbox.sel(ctrl, d)
          end
          make(name)
          ctrl:setpath(ctrl.path)
          return true
        end },
    },
  })
  function dlg:onenter()
    self.controls[2]:setpath("")
  end
  function dlg:escape()
    close_mute()
  end
  return dlg
end

extra3_gui = tool_dialog("Car physics", PHYSICS, make_physics_put)
extra_gui = tool_dialog("Car models", MODELS, make_model_put)

local function is_developer(name)
  for dev in string.gmatch(service_conf.developer_accounts or "", "%S+") do
    if dev == name then
      return true
    end
  end
  return false
end

function utils_gui:developer()
  self.controls = {
    { txt = "Car manager", link = "carinst_gui" },
    { txt = "Car models tool", link = "extra_gui" },
    { txt = "Car physics tool", link = "extra3_gui" },
    { txt = "Net test", sel = function() createworker(co_test) return true end },
    { type = "box", txt = "Boxes" },
    { txt = "Back", sel = close_mute },
  }
  self:ctor()
end

function open_developer_utils(name)
  if is_developer(name) then
    utils_gui:developer()
  end
end
