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

-- Each package unpacks below its own entry folder, beside the archive, and
-- nowhere else.
local function package(name)
  return {
    entry = name,
    folder = "grndata\\" .. name,
    archive = "grndata\\" .. name .. ".zip",
    url = "plugin/data/physics/" .. name .. ".zip",
    files = name .. "_files",
    hash = name .. "_hash",
  }
end

local PACKAGES = { package("base"), package("tyres") }

local function all_unpacked()
  for _, p in ipairs(PACKAGES) do
    if not is_dir(p.folder) then
      return false
    end
  end
  return true
end

-- One digest over the files in order; a missing file is left out, so the
-- digest cannot match.
function digest_of(folder, names)
  return digest_files(folder, names)
end

function physics:get_hash()
  return digest_of(self.path, self.files)
end

-- The same digest as a step of a file chain, failing unless it is `expected`.
function physics:hash_step(expected)
  return { "hash", self.path, self.files, expected }
end

function physics:check_hash()
  for _, p in ipairs(PACKAGES) do
    if not is_dir(p.folder) then
      unpack_archive(p.archive, true, p.entry)
    end
  end
  if not all_unpacked() then
    return false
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
-- never takes the place of the last good archive. Its entries land in the
-- archive's own folder, below `entry` (the package's folder there) only.
-- True when the new archive took the old one's place. `prepare_only`: its
-- folder's new form is left beside the folder (unpack_archive).
local function unpack_new(archive, entry, prepare_only)
  local fresh = archive .. ".grnnew"
  if is_file(fresh) and unpack_archive(fresh, true, entry, prepare_only) == 0 and replace_file(fresh, archive) then
    return true
  end
  DeleteFile(fresh)
  return false
end

-- Fetches a package with the blocking transfer into `archive`'s place.
function fetch_package(url, archive, entry, prepare_only)
  if dl2file(url, archive .. ".grnnew") then
    return unpack_new(archive, entry, prepare_only)
  end
  DeleteFile(archive .. ".grnnew")
  return false
end

-- The same from a worker: the waiting dialog shows while it downloads.
local function co_fetch_new(url, archive, entry, prepare_only)
  local stat, body = waitDownload(url)
  if stat == NET_DONE and save_text(archive .. ".grnnew", body, "wb") then
    return unpack_new(archive, entry, prepare_only)
  end
  return false
end

function co_fetch_package(url, archive, entry, prepare_only)
  return with_game_files(co_fetch_new, url, archive, entry, prepare_only)
end

-- Both packages are fetched whole even when only one differs: they are
-- published together.
function physics:download()
  if self:check_hash() then
    return
  end
  for _, p in ipairs(PACKAGES) do
    fetch_package(p.url, p.archive, p.entry)
  end
end

function physics:co_download()
  if self:check_hash() then
    return
  end
  for _, p in ipairs(PACKAGES) do
    co_fetch_package(p.url, p.archive, p.entry)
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

-- The check and the staging copy as one chain: unpacking what is not
-- unpacked, both digests, and the copies when both match. False when a
-- package did not match (nothing was copied then).
local function checked_and_staged(self)
  local steps = {}
  for _, p in ipairs(PACKAGES) do
    if not is_dir(p.folder) then
      steps[#steps + 1] = { "unzip", p.archive, true, p.entry, go_on = true, logged = true }
    end
  end
  local checks = #steps
  for _, p in ipairs(PACKAGES) do
    steps[#steps + 1] = { "hash", p.folder .. "\\", self[p.files], self[p.hash] }
  end
  for _, p in ipairs(PACKAGES) do
    steps[#steps + 1] = { "copy_dir", p.folder, STAGING, go_on = true }
  end
  local results = file_chain(steps)
  return #results > checks + #PACKAGES and all_unpacked()
end

function physics:co_install()
  with_game_files(function()
    if checked_and_staged(self) then
      return
    end
    self:co_download()
    worker_pause_if_due()
    stage_files()
  end)
end
