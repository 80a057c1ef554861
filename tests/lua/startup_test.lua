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

test("offline, a missing cache file leaves the catalogue as it was", function()
  update_local("cargroups", cargroups, true, true)
  eq(cargroups, { [1] = { name = "Default" } })
end)
