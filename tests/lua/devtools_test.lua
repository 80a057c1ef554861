-- The developer tools' ".put" files, for fixture folders.

local function lines_of(text)
  local t = {}
  for line in string.gmatch(text, "[^\n]+") do t[#t + 1] = line end
  return t
end

test("the car physics tool digests the listed files in order and packs the folder", function()
  local all = {}
  for i, name in ipairs(cars.files) do
    local content = "file " .. i .. "\n"
    fixture_write("grnphysics\\c_test\\" .. name, content)
    all[#all + 1] = content
  end
  fixture_write("grnphysics\\c_test\\notes.txt", "not part of the digest")
  gui_stack:push(extra3_gui)
  local list = extra3_gui.controls[2]
  eq(list.list[1].n, "[..]")
  list.selind = 2
  eq(list.list[2].n, "[c_test]")
  extra3_gui.selind = 2
  testhost.event(0, false, false, false, false, true)
  local put = fixture_read("grnphysics\\c_test.put")
  ok(put and string.sub(put, -1) ~= "\n", "three lines, no final line end")
  local l = lines_of(put)
  eq(#l, 3)
  eq(l[1], "path: c_test")
  eq(l[2], "hash: " .. hashstring(table.concat(all)))
  ok(#l[3] > #"zip: " + 20 and string.sub(l[3], 1, 5) == "zip: ", l[3])
  eq(fixture_read("grnphysics\\c_test.zip"), nil)
end)

test("the car models tool describes the folder's .sgc model", function()
  fixture_write("grncars\\XSARA\\xsara.sgc", "model bytes")
  fixture_write("grncars\\XSARA\\readme.txt", "other")
  eq(make_model_put("XSARA"), true)
  eq(fixture_read("grncars\\XSARA.put"), "path: XSARA\nfilename: xsara\nhash: " .. hashstring("model bytes"))
  fixture_write("grncars\\EMPTY\\readme.txt", "no model")
  eq(make_model_put("EMPTY"), false)
  eq(fixture_read("grncars\\EMPTY.put"), nil)
end)
