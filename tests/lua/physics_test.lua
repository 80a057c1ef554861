-- The common physics files: the unpacked packages below grndata\, their check,
-- the downloads and the staging copy. Packages are the reference service's
-- (testhost.demo_package); the transfers are stood in for, so each case says
-- exactly what the service answered.

local BASE_URL = "plugin/data/physics/base.zip"
local TYRES_URL = "plugin/data/physics/tyres.zip"

local function good_packages()
  return { [BASE_URL] = testhost.demo_package("physics/base.zip"), [TYRES_URL] = testhost.demo_package("physics/tyres.zip") }
end

local function installed()
  serve_packages(good_packages())
  physics:download()
  ok(physics:check_hash(), "installed")
end

test("the expected digests are MD5 texts", function()
  for _, k in ipairs({ "hash", "base_hash", "tyres_hash" }) do
    ok(type(physics[k]) == "string" and string.match(physics[k], "^[0-9a-f]+$") and #physics[k] == 32, k)
  end
end)

test("download fetches both packages; install stages them; the host reads them as expected", function()
  testhost.demo_game()
  fixture_write("grndata\\Physics\\s_i2003\\common.lsp", "car")
  eq(physics:check_hash(), false, "nothing unpacked yet")
  local fetched = serve_packages(good_packages())
  physics:install()
  eq(fetched, { BASE_URL, TYRES_URL })
  eq(physics:check_hash(), true)
  eq(is_file("grndata\\base.zip"), true)
  eq(is_file("grndata\\base.zip.grnnew"), false)
  for _, name in ipairs(physics.files) do
    eq(fixture_read("grndata\\Physics\\" .. name), fixture_read(
      (string.find(name, "tyres") and "grndata\\tyres\\" or "grndata\\base\\") .. name), name)
  end
  eq(fixture_read("grndata\\Physics\\s_i2003\\common.lsp"), "car", "the car folders stay")

  -- The stock archive's common files are not the service's; the host's folder
  -- packed from the staging copy is.
  local stock = physics:get_hash()
  ok(stock ~= physics.hash, "stock physics differs")
  testhost.set_read_only("Physics.rbz", true)
  eq(physics:get_hash(), stock, "a read-only archive reads the same")
  testhost.set_read_only("Physics.rbz", false)
  deltree("Physics")
  copy_dir("grndata\\Physics", "Physics")
  eq(physics:get_hash(), physics.hash, "folder")
  deltree("Physics")
  ok(zip_dir("grndata", "Physics", "Physics.rbz"), "zip_dir")
  eq(physics:get_hash(), physics.hash, "archive")
  os.remove("Physics.rbz")
  ok(physics:get_hash() ~= physics.hash, "nothing to read")
end)

test("a deleted folder is unpacked again from its archive without a download", function()
  installed()
  for _, folder in ipairs({ "grndata\\base", "grndata\\tyres" }) do
    deltree(folder)
    local fetched = serve_packages({})
    eq(physics:check_hash(), true, folder)
    physics:download()
    eq(fetched, {}, folder .. ": nothing fetched")
  end
end)

test("a changed tyre file is fetched again, both packages, and overwritten", function()
  installed()
  local path = "grndata\\tyres\\pirelli\\tyres.lsp"
  local good = fixture_read(path)
  fixture_write(path, "((\"mine\"))")
  eq(physics:check_hash(), false)
  local fetched = serve_packages(good_packages())
  physics:download()
  eq(fetched, { BASE_URL, TYRES_URL })
  eq(fixture_read(path), good)
  eq(physics:check_hash(), true)
end)

test("bad packages write nothing outside their folder and leave the check false", function()
  local base = testhost.demo_package("physics/base.zip")
  local hostile = fixture_zip({
    { "base/../../outside.txt", "x" },
    { "../outside2.txt", "x" },
    { "/abs.txt", "x" },
    { "\\abs2.txt", "x" },
    { "C:/drive.txt", "x" },
    { "base/physics.lsp", "tampered" },
  })
  for _, c in ipairs({
    { "not a zip", "<html><body>Not found</body></html>" },
    { "empty", "" },
    { "truncated", string.sub(base, 1, math.floor(#base / 2)) },
    { "cut before its directory", string.sub(base, 1, #base - 30) },
    -- A zip as such, but with entries outside its folder: refused whole, so
    -- not even its entry below "base/" lands.
    { "hostile names", hostile },
  }) do
    deltree("grndata")
    testhost.mkdir("grndata")
    installed()
    local archive = fixture_read("grndata\\base.zip")
    fixture_write("grndata\\base\\physics.lsp", "changed")
    serve_packages({ [BASE_URL] = c[2], [TYRES_URL] = testhost.demo_package("physics/tyres.zip") })
    local good, err = pcall(physics.install, physics)
    ok(good, c[1] .. ": " .. tostring(err))
    eq(physics:check_hash(), false, c[1])
    for _, p in ipairs({ "outside.txt", "outside2.txt", "grndata\\outside.txt", "abs.txt", "abs2.txt", "drive.txt",
      "grndata\\abs.txt", "grndata\\drive.txt", "grndata\\C:\\drive.txt" }) do
      eq(is_file(p), false, c[1] .. ": " .. p)
    end
    eq(is_file("grndata\\base.zip.grnnew"), false, c[1] .. ": no download left behind")
    eq(fixture_read("grndata\\base\\physics.lsp"), "changed", c[1] .. ": nothing of it unpacked")
    eq(fixture_read("grndata\\base.zip"), archive, c[1] .. ": the last good archive stays")
    -- The next check unpacks the good archive again once the folder is gone.
    deltree("grndata\\base")
    eq(physics:check_hash(), true, c[1] .. ": recovered")
  end
end)

test("a file that cannot be written keeps its previous content whole", function()
  installed()
  local path = "grndata\\tyres\\pirelli\\tyres.lsp"
  fixture_write(path, "((\"mine\"))")
  testhost.set_read_only(path, true)
  serve_packages(good_packages())
  physics:download()
  testhost.set_read_only(path, false)
  eq(fixture_read(path), "((\"mine\"))")
  eq(is_file(path .. ".grnpart"), false)
  eq(physics:check_hash(), false)
end)

test("co_install downloads from a worker, skipping a package that failed", function()
  testhost.demo_game()
  local asked = {}
  local answers = {
    [BASE_URL] = { NET_ERROR, "" },
    [TYRES_URL] = { NET_DONE, testhost.demo_package("physics/tyres.zip") },
  }
  waitDownload = function(url)
    asked[#asked + 1] = url
    coroutine.yield()
    return unpack(answers[url])
  end
  local done = false
  createworker(function()
    physics:co_install()
    done = true
  end)
  settle()
  ok(done, "worker finished")
  eq(asked, { BASE_URL, TYRES_URL })
  eq(is_dir("grndata\\base"), false, "failed package skipped")
  eq(is_file("grndata\\tyres\\pirelli\\tyres.lsp"), true)
  eq(is_file("grndata\\Physics\\michelin\\tyres.lsp"), true)
  eq(physics:check_hash(), false)

  answers[BASE_URL] = { NET_DONE, testhost.demo_package("physics/base.zip") }
  asked, done = {}, false
  createworker(function()
    physics:co_install()
    done = true
  end)
  settle()
  ok(done, "second worker finished")
  eq(asked, { BASE_URL, TYRES_URL })
  eq(physics:check_hash(), true)
  eq(is_file("grndata\\Physics\\physics.dat"), true)
end)
