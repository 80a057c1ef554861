-- Start-up loading of the car catalogues: from the service into the cache
-- files, and from the cache files when the plug-in starts offline.

test("this plug-in started offline, and nothing was cached", function()
  eq(startup_mode, "disable_net")
  eq(readJsonCache("cars"), nil)
end)

test("offline, the catalogues come from the cache files", function()
  fixture_write("grndata\\cache\\cars.json", '[{"id":3,"name":"Lancer"},{"name":"no id"}]')
  fixture_write("grndata\\cache\\carmodels.json", '{"a":{"id":"m1"}}')
  fixture_write("grndata\\cache\\cargroups.json", '[{"id":1,"name":"Group N"}]')
  fixture_write("grndata\\cache\\car_group_map.json", '[[1,3],[1,4]]')
  local shipped_pairs = #car_group_map
  disable_net()
  eq(cars[3].name, "Lancer")
  eq(cars[0].name, "Citroen Xsara")
  eq(carmodels.m1, { id = "m1" })
  eq(cargroups[1].name, "Group N")
  eq({ unpack(car_group_map, shipped_pairs + 1) }, { { 1, 3 }, { 1, 4 } })
  ok(type(cars.getnext) == "function", "cars iterable")
end)

test("online, each reply is decoded, stored by id and cached as received", function()
  local asked = {}
  download2 = function(path)
    asked[#asked + 1] = path
    return '[{"id":7,"x":1}]'
  end
  preload(false)
  eq(asked, { "plugin/1460/cars.php", "plugin/1460/carmodels.php", "plugin/1460/cargroups.php",
              "plugin/1460/car_group_map.php" })
  eq(cars[7].x, 1)
  eq(car_group_map[#car_group_map], { id = 7, x = 1 })
  eq(fixture_read("grndata\\cache\\cargroups.json"), '[{"id":7,"x":1}]')
end)

test("an undecodable reply raises the decoder's error and keeps the cached copy", function()
  local good = '[{"id":1}]'
  for _, c in ipairs({
    { "", "Nil string: ''" },
    { "<html>busy</html>", "Invalid input: '<html>busy</html>'" },
  }) do
    fixture_write("grndata\\cache\\cars.json", good)
    download2 = function() return c[1] end
    local fine, err = pcall(preload, false)
    eq(fine, false)
    ok(string.find(tostring(err), c[2], 1, true), tostring(err))
    eq(fixture_read("grndata\\cache\\cars.json"), good)
  end
end)

test("a reply that decodes to anything but a table keeps the cached copy", function()
  local good = '[{"id":1,"name":"cached"}]'
  for _, reply in ipairs({ "0 Not allowed", "null", "500 Internal Server Error", '"text"', "true" }) do
    fixture_write("grndata\\cache\\cars.json", good)
    download2 = function(path)
      if string.find(path, "/cars.php", 1, true) then return reply end
      return "[]"
    end
    _error_str = ""
    preload(false)
    eq(fixture_read("grndata\\cache\\cars.json"), good, reply)
    ok(string.find(_error_str, reply, 1, true), "reported: " .. _error_str)
  end
end)

test("the service's records are merged into the shipped ones, pairs without duplicates", function()
  fixture_write("savedgames\\0slot1.lsp", "setup")
  cars:findsetups()
  local replies = {
    cars = '[{"id":0,"name":"Xsara WRC","hash":"ab01"},{"id":9,"name":"New car","path":"n_car"}]',
    carmodels = '[{"id":0,"hash":"cd23"}]',
    cargroups = '[{"id":1,"name":"All"},{"id":2,"name":"WRC"}]',
    car_group_map = '[{"group_id":1,"car_id":0},{"group_id":1,"car_id":7},{"group_id":2,"car_id":0},'
      .. '{"group_id":2,"car_id":9},{"group_id":2,"car_id":9}]',
  }
  download2 = function(path)
    return replies[string.match(path, "([%w_]+)%.php$")]
  end
  preload(false)
  eq(cars[0].name, "Xsara WRC")
  eq(cars[0].hash, "ab01")
  eq(cars[0].path, "c_xsara")
  eq(cars[0].box, 1261)
  eq(cars[0].setups[1], "0slot1.lsp")
  eq(cars[9].path, "n_car")
  eq(carmodels[0].path, "XSARA")
  eq(carmodels[0].hash, "cd23")
  eq(cargroups[1].name, "All")
  local seen, pairs_of_2 = {}, {}
  for _, p in ipairs(car_group_map) do
    local k = p.group_id .. "/" .. p.car_id
    ok(not seen[k], "pair " .. k .. " twice")
    seen[k] = true
    if p.group_id == 2 then pairs_of_2[#pairs_of_2 + 1] = p.car_id end
  end
  eq(#car_group_map, 10)
  eq(pairs_of_2, { 0, 9 })
end)

test("offline, a missing cache file leaves the catalogue as it was", function()
  update_local("cargroups", cargroups, true, true)
  eq(cargroups, { [1] = { name = "Default" } })
end)
