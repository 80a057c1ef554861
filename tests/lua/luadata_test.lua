-- parselua reads reply lines as data: constructors of constants, never code.

test("a line that is not a constructor takes no index", function()
  local lines = { "{id=1,name='Mini'}", "{id=2,name=", "{id=3,name='Escort'}" }
  eq(parselua(lines), { { id = 1, name = "Mini" }, { id = 3, name = "Escort" } })
end)

-- Every line here is pure data, so Lua itself may be asked what it means.
test("data lines read exactly as Lua evaluates them", function()
  local lines = {
    "{id=12,name=\"Col d'Or\",len=12.5,wet=false,best=nil}",
    " {1, 2, [10]=3, x={y={z='deep'}}, ['with space']=-4e-2}",
    "{0x1F, .5, 1e3, -0, - -2, 'esc\\t\\\"\\65\\010', [[long]], [==[a]]b]==]}",
    "{[1]='hash', 'list'}",
    "{'list', [1]='hash'}",
    "{1;2;3,}",
    "{} -- a comment",
    "{--[[ a long comment ]] 'x'}",
    " 'a text'",
    " 42",
    " {1}, {2}",
    " {1};",
    "{\"\\\r\n\"}",
  }
  for _, line in ipairs(lines) do
    local expected = assert(loadstring("return" .. line))()
    eq(parselua({ line }), { expected }, line)
  end
end)

test("positional items stored in batches win over bracketed keys as in Lua", function()
  local items = {}
  for i = 1, 60 do
    items[i] = tostring(i)
  end
  local line = "{[1]='a',[55]='b'," .. table.concat(items, ",") .. ",[51]='c',[52]='d',[61]='e'}"
  eq(parselua({ line })[1], assert(loadstring("return" .. line))(), "60 positional items")
end)

test("lines that would run code come back skipped, with nothing run", function()
  local calls = 0
  local spy = function()
    calls = calls + 1
  end
  local saved_execute, saved_remove = os.execute, os.remove
  os.execute, os.remove = spy, spy
  ran = nil
  local lines = {
    '{os.execute("echo pwned")}',
    'os.execute("echo pwned")',
    ' os.remove("gravelrunner.ini")',
    "{f=function() ran = true end}",
    " (function() ran = true end)()",
    "{ran = (function() ran = true; return 1 end)()}",
    "{name='a'..'b'}",
    "{x=1+1}",
    "{x=#'abc'}",
    "{x=not nil}",
    "{x=ran}",
    "{x=_G}",
    " {} while true do end",
    "{(function() while true do end end)()}",
    "{x=('x'):rep(10)}",
    "{x=-'5'}",
    "{x=1}; ran = true",
    "{x=1} ran = true",
  }
  eq(parselua(lines), {}, "every line skipped")
  os.execute, os.remove = saved_execute, saved_remove
  eq(calls, 0, "no function was called")
  eq(ran, nil, "no code ran")
end)

test("lines that do not compile as a return value are skipped", function()
  local lines = {
    "",
    "   ",
    "5",
    "true",
    "{a==1}",
    "{nil=1}",
    "{end=1}",
    "{'unfinished}",
    "{'line\nbreak'}",
    "{\"\\300\"}",
    "{1e}",
    "{1..2}",
    "{[[a[[b]]}",
    "{[=x}",
    "{,}",
    "{1 2}",
    "{x=}",
    " nil",
    " end",
    "{} end",
    string.rep("{", 300) .. string.rep("}", 300),
    "{\200}",
    "{'a'\0}",
  }
  for _, line in ipairs(lines) do
    eq(parselua({ line }), {}, repr(line))
  end
end)

test("a constructor with a nil key raises as evaluating it would", function()
  raises(function()
    parselua({ "{a=1}", "{[nil]=1}" })
  end, "table index is nil")
end)

test("nesting up to Lua's own limit is read", function()
  local line = string.rep("{", 150) .. "'core'" .. string.rep("}", 150)
  local t = parselua({ line })[1]
  for _ = 1, 149 do
    t = t[1]
  end
  eq(t, { "core" })
end)

test("a nil key in a line that is not data is just a skipped line", function()
  eq(parselua({ "{[nil]=1, x()}", "{[nil]=1} garbage", "{1}" }), { { 1 } })
end)
