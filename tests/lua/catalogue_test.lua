-- The host files an install replaces: backed up once, put back at the next
-- start, and the backup then gone for good.

local ORIGINAL = "[Car05]\nFileName = original\n"
local INSTALLED = "[Car05]\nFileName = installed\n"

local function exists(path)
  return fixture_read(path) ~= nil
end

test("a restore puts the backup back and deletes it, whatever the read-only flags", function()
  for _, c in ipairs({
    { backup_ro = false, file_ro = false },
    { backup_ro = true, file_ro = false },
    { backup_ro = true, file_ro = true },
    { backup_ro = false, file_ro = true },
  }) do
    local what = "backup read-only " .. tostring(c.backup_ro) .. ", file read-only " .. tostring(c.file_ro)
    for _, path in ipairs({ "cars\\cars.ini", "Physics.rbz" }) do
      fixture_write(path, INSTALLED)
      fixture_write(path .. ".grnbak", ORIGINAL)
      testhost.set_read_only(path .. ".grnbak", c.backup_ro)
      testhost.set_read_only(path, c.file_ro)
    end
    global:restore()
    for _, path in ipairs({ "cars\\cars.ini", "Physics.rbz" }) do
      eq(fixture_read(path), ORIGINAL, path .. ": " .. what)
      eq(exists(path .. ".grnbak"), false, path .. " backup gone: " .. what)
      eq(exists(path .. ".grntmp"), false, path .. " no temporary file: " .. what)
    end
    -- The player's own later change survives the next start.
    fixture_write("cars\\cars.ini", "[Car05]\nFileName = mine\n")
    global:restore()
    eq(fixture_read("cars\\cars.ini"), "[Car05]\nFileName = mine\n", what)
  end
end)

test("a backup that cannot be copied back is kept for the next start", function()
  fixture_write("cars\\cars.ini.grnbak", ORIGINAL)
  testhost.set_read_only("cars\\cars.ini.grnbak", true)
  -- A folder where the car list should be: the copy fails.
  testhost.mkdir("cars\\cars.ini")
  testhost.mkdir("cars/cars.ini")
  global:restore()
  eq(fixture_read("cars\\cars.ini.grnbak"), ORIGINAL)
  eq(exists("cars\\cars.ini.grntmp"), false)
  testhost.set_read_only("cars\\cars.ini.grnbak", false)
end)

test("with restore off the backups stay", function()
  global.settings.cars.restore = "false"
  fixture_write("cars\\cars.ini", INSTALLED)
  fixture_write("cars\\cars.ini.grnbak", ORIGINAL)
  global:restore()
  eq(fixture_read("cars\\cars.ini"), INSTALLED)
  eq(fixture_read("cars\\cars.ini.grnbak"), ORIGINAL)
end)
