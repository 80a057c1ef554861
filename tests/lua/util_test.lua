-- The utility library.

test("stage times are cut to the millisecond, never rounded", function()
  local cases = {
    { 75.5, "1:15.500" },
    { 60, "1:00.000" },
    { 5.25, "05.250" },
    { -5.25, "-05.250" },
    { 3.3, "03.299" },
    { 62.345, "1:02.344" },
    { 0, "00.000" },
    { 3599.5, "59:59.500" },
    { 7200, "120:00.000" },
  }
  for _, c in ipairs(cases) do
    eq(timestr(c[1]), c[2], "timestr " .. c[1])
  end
  eq(secstr(12.5), "12.500")
  eq(secstr(-0.25), "-0.250")
  eq(secstr(75.5), "75.500")
end)

test("urlescape keeps the query string's structure intact", function()
  local cases = {
    { "a b", "a+b" },
    { "a+b&c=d", "a%2Bb%26c%3Dd" },
    { "tab\there", "tab%09here" },
    { "100%?#", "100%?#" },
    { "line\r\n", "line%0D%0A" },
    { "caf\233", "caf\233" },
    { "", "" },
  }
  for _, c in ipairs(cases) do
    eq(urlescape(c[1]), c[2], c[1])
  end
end)

test("urlencode joins escaped pairs", function()
  eq(urlencode({}), "")
  eq(urlencode({ user = "a b" }), "user=a+b")
  local two = urlencode({ a = 1, b = "x&y" })
  ok(two == "a=1&b=x%26y" or two == "b=x%26y&a=1", two)
end)

test("explode keeps empty fields", function()
  local cases = {
    { "|", "a||b|", { "a", "", "b", "" } },
    { "|", "", { "" } },
    { "|", "abc", { "abc" } },
    { "::", "a::b:c", { "a", "b:c" } },
    { ".", "global.settings.login", { "global", "settings", "login" } },
  }
  for _, c in ipairs(cases) do
    eq(explode(c[1], c[2]), c[3], c[2])
  end
  raises(function()
    explode("", "abc")
  end, "empty separator")
  eq(parsepipe({ "1|x", "2||" }), { { "1", "x" }, { "2", "", "" } })
end)

test("make_col, strpad and trim", function()
  eq(make_col({ 200, 140, 65 }), { 0, 200, 340, 405 })
  eq(make_col({}), { 0 })
  eq(strpad("ab", 5, "."), "ab...")
  eq(strpad("abcdef", 3), "abc")
  eq(strpad("ab", -5, "."), "...ab")
  eq(strpad("abcdef", -3), "def")
  eq(trim("  a b \t\n"), "a b")
  eq(trim(""), "")
end)

test("pairsByKeys walks the keys in order", function()
  local seen = {}
  for k, v in pairsByKeys({ b = 2, a = 1, c = 3 }) do
    seen[#seen + 1] = k .. v
  end
  eq(seen, { "a1", "b2", "c3" })
  seen = {}
  for k in pairsByKeys({ 1, 2, 3 }, function(x, y)
    return x > y
  end) do
    seen[#seen + 1] = k
  end
  eq(seen, { 3, 2, 1 })
  raises(function()
    for _ in pairsByKeys({ 1, x = 2 }) do
    end
  end, "attempt to compare")
end)

test("readini reads sections and values as text", function()
  write_file("t.ini", table.concat({
    "[login]",
    "name = Colin ; the driver",
    "pass=  secret  ",
    "auto-login = true",
    "[splits]",
    "time = 7",
    "[login]",
    "auto = false",
    "no value here",
    "[empty]",
    "",
  }, "\n"))
  eq(readini("t.ini"), {
    login = { auto = "false" },
    splits = { time = "7" },
    empty = {},
  })
  write_file("u.ini", "key = before any header\n[s]\nname = a ; comment\nvalue = 1 2 3\nlogin=x\n")
  eq(readini("u.ini"), { s = { name = "a ", value = "1 2 3", login = "x" } })
  eq(readini("missing.ini"), {})
end)

test("a key written with a hyphen keeps its part after the hyphen", function()
  write_file("h.ini", "[s]\nauto-login = true\n")
  eq(readini("h.ini"), { s = { login = "true" } })
end)

test("writeini writes sorted sections and keys that readini reads back", function()
  local ini = {
    splits = { time = 7, show = "true" },
    login = { name = "Colin", auto = "false" },
    odd = "not a section",
  }
  writeini("w.ini", ini)
  eq(read_file("w.ini"), table.concat({
    "[login]",
    "auto = false",
    "name = Colin",
    "",
    "[splits]",
    "show = true",
    "time = 7",
    "",
    "",
  }, "\n"))
  eq(readini("w.ini"), { login = { auto = "false", name = "Colin" }, splits = { show = "true", time = "7" } })
end)

test("writeini to a folder that does not exist raises and writes nothing", function()
  raises(function()
    writeini("no_such_folder/x.ini", { s = { k = "v" } })
  end, "no_such_folder")
end)

-- io.open whose files accept no byte, as on a full disk; the real open runs,
-- so a writer that empties the file first is caught doing it.
local function with_full_disk(fn)
  local real_open = io.open
  io.open = function(path, mode)
    local f, err = real_open(path, mode)
    if not f or not string.find(mode or "r", "[wa]") then
      return f, err
    end
    return {
      write = function() return nil, "No space left on device" end,
      flush = function() return f:flush() end,
      close = function() return f:close() end,
    }
  end
  local good, err = pcall(fn)
  io.open = real_open
  return good, err
end

test("a failed rewrite leaves the old file whole and no temporary file", function()
  local old_ini = "[login]\nname = Colin\n"
  local old_json = '[{"id":1}]'
  local writers = {
    { "gravelrunner.ini", old_ini, function() writeini("gravelrunner.ini", { login = { name = "Petter" } }) end },
    { "grndata\\cache\\cars.json", old_json, function() writeJsonCache('[{"id":2}]', "cars") end },
    { "d.txt", "old", function() dump("new", "d.txt") end },
    { "b.bin", "old", function() dumpbin("new", "b.bin") end },
  }
  for _, w in ipairs(writers) do
    fixture_write(w[1], w[2])
    with_full_disk(w[3])
    eq(fixture_read(w[1]), w[2], w[1] .. " on a full disk")
    eq(fixture_read(w[1] .. ".grntmp"), nil, w[1] .. ": temporary file left")
    testhost.set_read_only(w[1], true)
    pcall(w[3])
    eq(fixture_read(w[1]), w[2], w[1] .. " read-only")
    eq(fixture_read(w[1] .. ".grntmp"), nil, w[1] .. ": temporary file left")
    testhost.set_read_only(w[1], false)
  end
  local good, err = with_full_disk(function() writeini("gravelrunner.ini", { s = { k = "v" } }) end)
  eq(good, false)
  ok(string.find(tostring(err), "No space left on device", 1, true), tostring(err))
  testhost.set_read_only("gravelrunner.ini", true)
  raises(function() writeini("gravelrunner.ini", { s = { k = "v" } }) end, "gravelrunner.ini")
  testhost.set_read_only("gravelrunner.ini", false)
  writeini("gravelrunner.ini", { s = { k = "v" } })
  eq(readini("gravelrunner.ini"), { s = { k = "v" } })
end)

test("a durable rewrite reaches the disk before its rename, or fails and keeps the old file", function()
  fixture_write("kept.txt", "old")
  local real = flush_to_disk
  local handed
  flush_to_disk = function(f)
    handed = io.type(f)
    return false
  end
  local saved, err = save_text("kept.txt", "new", "wb", true)
  flush_to_disk = real
  eq(handed, "file")
  eq(saved, nil)
  ok(string.find(tostring(err), "disk", 1, true), tostring(err))
  eq(fixture_read("kept.txt"), "old")
  eq(fixture_read("kept.txt.grntmp"), nil)
  eq(save_text("kept.txt", "new", "wb", true), true)
  eq(fixture_read("kept.txt"), "new")
end)

test("setclass fills what the object leaves nil or false, then constructs it", function()
  local built
  local class = { enabled = true, txt = "default", list = {}, ctor = function(self)
    built = self
  end }
  local obj = { enabled = false, txt = "own" }
  setclass(obj, class)
  eq(obj.enabled, true, "false is replaced by the class's value")
  eq(obj.txt, "own")
  ok(obj.list == class.list, "table defaults are shared with the class")
  ok(built == obj, "the constructor ran on the object")
end)

test("a collection with keys 0, 1, 2 and 5 wraps at both ends", function()
  local c = { [0] = { name = "zero" }, { name = "one" }, { name = "two" }, [5] = { name = "five" } }
  setclass(c, iterable)
  eq({ c.min, c.max }, { 0, 5 })
  local cases = {
    { "getnext", 0, 1 },
    { "getnext", 2, 5 },
    { "getnext", 5, 0 },
    { "getprev", 0, 5 },
    { "getprev", 5, 2 },
    { "getprev", 1, 0 },
  }
  for _, k in ipairs(cases) do
    eq(c[k[1]](c, k[2]), k[3], k[1] .. " " .. k[2])
  end
  ok(c:rind("zero") == c[0], "rind finds entry 0")
  ok(c:rind("two") == c[2], "rind finds entry 2")
  eq(c:rind("nothing"), nil)
  eq(c:rind("max"), nil, "the extents are not entries")
end)

test("iterable2 steps over skipped entries", function()
  local c = { { name = "a", skip = true }, { name = "b" }, { name = "c", skip = true }, { name = "d" } }
  setclass(c, iterable2)
  eq({ c.min, c.max }, { 2, 4 })
  eq(c:getnext(2), 4)
  eq(c:getnext(4), 2)
  eq(c:getprev(4), 2)
  eq(c:getprev(2), 4)
  ok(c:rind("c") == c[3], "rind still finds a skipped entry")
end)

test("collections with nothing to step onto give nil at once", function()
  local empty = {}
  setclass(empty, iterable)
  local skipped = { { skip = true }, { skip = true } }
  setclass(skipped, iterable2)
  for _, c in ipairs({ empty, skipped }) do
    eq(c:getnext(1), nil)
    eq(c:getprev(1), nil)
    eq(c:getnext(nil), nil)
  end
end)

test("parsepipe and parselua read reply lines", function()
  eq(parselua({ "{id=1,name='a'}", "{not valid", " {id=2}" }), { { id = 1, name = "a" }, { id = 2 } })
end)

test("a worker reads a long reply a slice a frame; the records are the same as read at once", function()
  local records, pipes = {}, {}
  for i = 1, 1000 do
    records[i] = "{ id = " .. i .. ", name = \"" .. string.rep("x", i % 50) .. "\" }"
    pipes[i] = i .. "|Driver " .. i .. "|1:23.45"
  end
  for _, case in ipairs({ { "parselua", parselua, records }, { "parsepipe", parsepipe, pipes } }) do
    local name, parse, lines = case[1], case[2], case[3]
    local read, frames = nil, 0
    createworker(function() read = parse(lines) end)
    while read == nil and frames < 100 do
      frames = frames + 1
      stepworkers()
    end
    eq(frames, 10, name .. ": frames given back")
    eq(read, parse(lines), name .. ": the same records as outside a worker")
  end
end)

test("hashstring is the MD5 of the text", function()
  if not hash_begin then
    skip("the hashing functions are not registered in this build yet")
  end
  eq(hashstring(""), "d41d8cd98f00b204e9800998ecf8427e")
  eq(hashstring("abc"), "900150983cd24fb0d6963f7d28e17f72")
end)

test("uricode signs the full request path", function()
  if not mhashstring then
    skip("the hashing functions are not registered in this build yet")
  end
  local uri = uricode("login.php?user=x", "check")
  local path = "plugin/1460/login.php?user=x"
  eq(uri, path .. "&_h=" .. mhashstring(path, "check"))
  ok(string.find(uri, "&_h=%x+$") ~= nil, uri)
end)

test("listfiles returns every name of a folder", function()
  if not findfirstfile then
    skip("the file functions are not registered in this build yet")
  end
  testhost.mkdir("lf/sub")
  write_file("lf/a.txt", "a")
  write_file("lf/b.lsp", "b")
  local names, n = listfiles("lf\\*.*")
  table.sort(names)
  eq(names, { ".", "..", "a.txt", "b.lsp", "sub" })
  eq(n, 5)
  names, n = listfiles("lf\\*.lsp")
  eq({ names, n }, { { "b.lsp" }, 1 })
  eq({ listfiles("nothing_here\\*.*") }, { {}, 0 })
end)

test("a listing that breaks off gives no names and says why, never half the folder", function()
  testhost.mkdir("lf/sub")
  write_file("lf/a.txt", "a")
  write_file("lf/b.lsp", "b")
  for _, at in ipairs({ 1, 3, 5 }) do
    local put_back = failing_listing(at)
    local names, why = listfiles("lf\\*.*")
    put_back()
    eq({ names, why }, { nil, "the folder could not be listed" }, "failing at call " .. at)
  end
  eq(select(2, listfiles("lf\\*.*")), 5, "and whole again after")
end)

test("dump writes text, dumpbin bytes", function()
  dump("a\nb", "d.txt")
  dumpbin("x\0y", "d.bin")
  eq(read_file("d.bin", "rb"), "x\0y")
  eq(read_file("d.txt"), "a\nb")
  raises(function()
    dump("x", "no_such_folder/d.txt")
  end, "no_such_folder")
end)
