-- The common physics files every online stage is driven with. The service
-- publishes them in two packages (the base files and the tyre files); an
-- unpacked copy of each is kept below "grndata\", checked against its
-- expected digest, fetched again when it differs, and copied into the staging
-- folder from which the car install builds the host's physics folder.

physics = {
  path = "physics\\",
  files = { "localphysics.lsp", "michelin\\tyres.lsp", "physics.dat", "physics.lsp", "pirelli\\tyres.lsp" },
  base_files = { "localphysics.lsp", "physics.dat", "physics.lsp" },
  tyres_files = { "michelin\\tyres.lsp", "pirelli\\tyres.lsp" },
  hash = digests.physics.hash,
  base_hash = digests.physics.base_hash,
  tyres_hash = digests.physics.tyres_hash,
}

local STAGING = "grndata\\Physics"

-- Each package unpacks below its own entry folder, beside the archive.
local function package(name)
  return {
    folder = "grndata\\" .. name,
    archive = "grndata\\" .. name .. ".zip",
    url = "plugin/data/physics/" .. name .. ".zip",
    files = name .. "_files",
    hash = name .. "_hash",
  }
end

local PACKAGES = { package("base"), package("tyres") }

-- One digest over the files in order; a missing file is left out, so the
-- digest cannot match.
local function digest_of(folder, names)
  hash_begin()
  for _, name in ipairs(names) do
    hash_addfile(folder .. name)
  end
  return hash_end()
end

function physics:get_hash()
  return digest_of(self.path, self.files)
end

function physics:check_hash()
  for _, p in ipairs(PACKAGES) do
    if not is_dir(p.folder) then
      unzip(p.archive, true)
    end
  end
  for _, p in ipairs(PACKAGES) do
    if not is_dir(p.folder) then
      return false
    end
  end
  for _, p in ipairs(PACKAGES) do
    if digest_of(p.folder .. "\\", self[p.files]) ~= self[p.hash] then
      return false
    end
  end
  return true
end

-- A download arrives beside the archive under a new name and replaces the
-- archive only once it unpacked whole: an error page or a damaged package
-- never takes the place of the last good archive.
local function new_archive(p)
  return p.archive .. ".grnnew"
end

local function unpack_new(p)
  local fresh = new_archive(p)
  if is_file(fresh) and unzip(fresh, true) == 0 and replace_file(fresh, p.archive) then
    return true
  end
  DeleteFile(fresh)
  return false
end

-- Both packages are fetched whole even when only one differs: they are
-- published together.
function physics:download()
  if self:check_hash() then
    return
  end
  for _, p in ipairs(PACKAGES) do
    if dl2file(p.url, new_archive(p)) then
      unpack_new(p)
    end
  end
end

function physics:co_download()
  if self:check_hash() then
    return
  end
  for _, p in ipairs(PACKAGES) do
    local stat, body = waitDownload(p.url)
    if stat == NET_DONE and save_text(new_archive(p), body, "wb") then
      unpack_new(p)
    end
    body = nil
  end
  -- The bodies are large strings.
  collectgarbage("collect")
end

local function stage_files()
  for _, p in ipairs(PACKAGES) do
    copy_dir(p.folder, STAGING)
  end
end

function physics:install()
  self:download()
  stage_files()
end

function physics:co_install()
  self:co_download()
  stage_files()
end
