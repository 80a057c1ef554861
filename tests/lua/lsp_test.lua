-- The host's setup files: reading into trees, writing in the host's layout,
-- and round trips through both.

local TWO_SECTIONS = "((Setup\nCar (Car\n\tMaxSteeringLock\t0.5\n)\nDrive (Drive\n\tFrontDiffMaxTorque\t300\n)\n))"

local function read_text(text)
  fixture_write("t.lsp", text)
  return readlsp("t.lsp")
end

test("texts read into trees", function()
  for _, c in ipairs({
    { TWO_SECTIONS,
      { "Setup", Car = { "Car", MaxSteeringLock = 0.5 }, Drive = { "Drive", FrontDiffMaxTorque = 300 } } },
    { "((S\nx 0.50\n))", { "S", x = 0.5 } },
    { "((S vecPos 1 -2 3.5 y 4))", { "S", vecPos = { 1, -2, 3.5 }, y = 4 } },
    { "((S CarFlags +abs -tc Mass 900))", { "S", CarFlags = { "+abs", "-tc" }, Mass = 900 } },
    { "((S NoFlags Mass 900))", { "S", NoFlags = {}, Mass = 900 } },
    -- A parenthesis glued to a number ends the list after it; two end two.
    { "((S A (A x 1) B (B y 2)))", { "S", A = { "A", x = 1 }, B = { "B", y = 2 } } },
    { "((S A (A x 1)) ignored 5)", { "S", A = { "A", x = 1 } } },
    -- A comment goes with its line end; the next line is still read.
    { "((S ; a comment\nx 1 ; another\r\ny 2))", { "S", x = 1, y = 2 } },
    -- Values that are not numbers are dropped, names and all.
    { "((S name \"Two words\" z word k 3))", { "S", k = 3 } },
    -- A list where a name belongs keeps its place.
    { "((S (a b 1) x 2 (c)))", { "S", { "a", b = 1 }, x = 2, [5] = { "c" } } },
    -- A repeated name keeps its first value; the word after it becomes a name.
    { "((S x 1 x 2 3))", { "S", x = 1, ["2"] = 3 } },
    { "((S\n))", { "S" } },
  }) do
    eq(read_text(c[1]), c[2], c[1])
  end
end)

test("the two-section setup is written line by line and reads back the same", function()
  local tree = read_text(TWO_SECTIONS)
  writelsp(tree, "out.lsp")
  eq(read_file("out.lsp", "r"), TWO_SECTIONS, "written text")
  eq(readlsp("out.lsp"), tree, "read back")
end)

test("the layout of vectors, flags, numbers and unnamed lists", function()
  local tree = { "Root", vecA = { 1, 0.25, -3 }, BFlags = { "+x", "-y" }, n = 1e-20, big = 100,
    Sec = { "Sec", k = 0.5 }, [2] = { "Inner", v = 1 } }
  eq(lsp_encode(tree), "((Root\n(Inner\n\tv\t1\n)\nBFlags\n+x\n-y\nSec (Sec\n\tk\t0.5\n)\nbig\t100\n"
    .. "n\t1e-20\nvecA\t1 0.25 -3\n))", "layout")
end)

test("ten or more unnamed lists keep their order through a round trip", function()
  local parts = { "((S" }
  for i = 1, 12 do
    parts[#parts + 1] = string.format("(L%d)", i)
  end
  parts[#parts + 1] = "))"
  local tree = read_text(table.concat(parts, " "))
  local again = read_text(lsp_encode(tree))
  for i = 1, 12 do
    eq(again[i + 1][1], "L" .. i, "list " .. i)
  end
end)

test("bad files are script errors, not crashes or hangs", function()
  for _, c in ipairs({
    { "((S x \"unterminated 1))", "quote" },
    { "((S x 1 y))", "no value after y" },
    { "((S vecP 1 2))", "no value after vecP" },
    { "", "no list" },
    { "garbage \1\2\255 words", "no list" },
    { string.rep("(", 10000), "nested deeper" },
  }) do
    raises(function() read_text(c[1]) end, c[2], string.sub(c[1], 1, 30))
  end
  raises(function() readlsp("missing.lsp") end, "missing.lsp")
end)

test("a list that runs out past 100000 characters is read once", function()
  local body = { "((S" }
  for i = 1, 12000 do
    body[#body + 1] = "k" .. i .. " " .. i
  end
  local tree = read_text(table.concat(body, " ") .. " (Open x 1")
  eq(tree.k12000, 12000, "last pair")
  eq(tree[24002], { "Open", x = 1 }, "unclosed list at its place")
end)

test("a demo setup survives read, write, read and write, read, write", function()
  testhost.demo_game()
  local names = listfiles("savedgames\\*slot*.lsp")
  ok(#names >= 8, "demo setups")
  for _, name in ipairs(names) do
    local tree = readlsp("savedgames\\" .. name)
    for _, section in ipairs({ "Car", "Drive", "VehicleControlUnit", "WheelLF", "WheelRF", "WheelLB", "WheelRB",
        "SpringDamperLF", "SpringDamperRF", "SpringDamperLB", "SpringDamperRB", "TyreLF", "TyreRF", "TyreLB",
        "TyreRB" }) do
      ok(type(tree[section]) == "table", name .. " has " .. section)
    end
    writelsp(tree, "a.lsp")
    eq(readlsp("a.lsp"), tree, name .. ": tree after write and read")
    local first = fixture_read("a.lsp")
    writelsp(readlsp("a.lsp"), "b.lsp")
    eq(fixture_read("b.lsp"), first, name .. ": bytes after read and write")
  end
end)

test("a failed write leaves the old file whole", function()
  fixture_write("ro.lsp", TWO_SECTIONS)
  testhost.set_read_only("ro.lsp", true)
  raises(function() writelsp({ "New", x = 1 }, "ro.lsp") end, "ro.lsp")
  testhost.set_read_only("ro.lsp", false)
  eq(fixture_read("ro.lsp"), TWO_SECTIONS, "old file")
  eq(fixture_read("ro.lsp.grntmp"), nil, "no temporary file left")
end)

test("a vector element that is not a number is kept as read or refused; never written as nil", function()
  -- A word is written back as it was read.
  local tree = lsp_decode("((S vecPos 1 2 x y 4))")
  eq(tree, { "S", vecPos = { 1, 2, "x" }, y = 4 }, "kept as read")
  eq(lsp_encode(tree), "((S\nvecPos\t1 2 x\ny\t4\n))", "written as read")
  -- What the host could not read back refuses the save; the old file stays.
  fixture_write("s.lsp", "old")
  for _, v in ipairs({ { 1, nil, 3 }, { 1, 2, { 3 } }, { 1, 2, "a b" }, { 1, 2, "(" }, { 1, 2, true } }) do
    local ok_, err = pcall(writelsp, { "S", vecPos = v }, "s.lsp")
    eq(ok_, false, repr(v))
    ok(string.find(tostring(err), "vecPos is not three numbers", 1, true), tostring(err))
    eq(fixture_read("s.lsp"), "old", repr(v))
  end
end)
