-- The JSON reader and writer, through the module the application requires.

local Json = require("Json")

test("decodes the values of a mixed array", function()
  local t = Json.Decode('[1,"2","x",true,null,{"a":[]}]')
  eq(t[1], 1)
  eq(t[2], 2, "a numeric string becomes a number")
  eq(t[3], "x")
  eq(t[4], true)
  eq(t[5], nil, "null leaves its index empty")
  eq(t[6], { a = {} })
end)

test("decodes these texts", function()
  local cases = {
    { "[]", {} },
    { "{}", {} },
    { ' \t\r\n{"a" : 1 , "b":[ 1 , 2 ] }', { a = 1, b = { 1, 2 } } },
    { "[1, /* note */ 2]", { 1, 2 } },
    { "[1, // note\n 2]", { 1, 2 } },
    { "[1,// note\r2]", { 1, 2 } },
    { '{"a":null,"b":false}', { b = false } },
    { '{"a":1,"a":2}', { a = 2 } },
    { "-1.5e2", -150 },
    { "+7", 7 },
    { '"a\\"b\\\\c\\/d\\te\\nf\\q"', 'a"b\\c/d\te\nfq' },
    { '"caf\\u00e9"', "caf\233" },
    { '"\\u20ac"', "\172", "the high byte of a code point is dropped" },
    { '"menu00e9"', "men\233", "plain text of u and four digits is rewritten too" },
    { '" 12 "', 12 },
    { "[1] trailing text", { 1 } },
  }
  for _, c in ipairs(cases) do
    eq(Json.Decode(c[1]), c[2], c[3] or c[1])
  end
end)

test("refuses malformed text with its message", function()
  local cases = {
    { "", "Nil string: ''" },
    { "   ", "Nil string: '   '" },
    { "[ ]", "Invalid input: '[ ]'" },
    { "{ }", "Invalid input: '{ }'" },
    { "[1,]", "Invalid input: '[1,]'" },
    { "[1 2]", "Invalid array: '[1 2]' due to: '2'" },
    { '{"a" 1}', "Invalid object: '{\"a\" 1}' due to: '1'" },
    { '{"a":1 "b":2}', "Invalid array: '{\"a\":1 \"b\":2}' near: '\"'" },
    { '{"10":1}', "Invalid non-string object key: 10" },
    { "{1:2}", "Invalid non-string object key: 1" },
    { "tru", "Error reading 'true': tru" },
    { "nul", "Error reading 'null': nul" },
    { "-", "Invalid number: '-'" },
    { "1.2.3", "Invalid number: '1.2.3'" },
    { "x", "Invalid input: 'x'" },
    { "/x 1", "Invalid comment: /x 1" },
    { "/* a /* b */ 1", "Invalid comment: /* a /* b */ 1, '/*' illegal." },
  }
  for _, c in ipairs(cases) do
    raises(function()
      Json.Decode(c[1])
    end, c[2], c[1])
  end
end)

test("text that ends too early is an error, never a read past its end", function()
  local cases = {
    '"abc',
    '"abc\\',
    "[1, 2",
    '{"a":1',
    '{"a"',
    "[1 /* open comment",
    "[1 // comment to the end",
    "/*",
    "//",
    "[",
  }
  for _, text in ipairs(cases) do
    raises(function()
      Json.Decode(text)
    end, nil, text)
  end
end)

test("encodes these values", function()
  local cases = {
    { { 1, nil, 3 }, "[1,null,3]" },
    { {}, "[]" },
    { { [2] = "b" }, '[null,"b"]' },
    { { 1, { true, false } }, "[1,[true,false]]" },
    { { name = "x" }, '{"name":"x"}' },
    { "a/b", '"a\\/b"' },
    { "tab\there", '"tab\\there"' },
    { "\1", '"\\u0001"' },
    { "\0", '"\\u0000"' },
    { 'q"b\\', '"q\\"b\\\\"' },
    { "\b\f\n\r", '"\\b\\f\\n\\r"' },
    { "caf\233", '"caf\233"' },
    { 0.1, "0.1" },
    { 1e20, "1e+20" },
    { true, "true" },
    { nil, "null" },
    { Json.Null, "null" },
    { { a = Json.Null }, '{"a":null}' },
  }
  for _, c in ipairs(cases) do
    eq(Json.Encode(c[1]), c[2], repr(c[1]))
  end
end)

test("a table with keys 1 and name encodes as an object with both keys", function()
  local text = Json.Encode({ [1] = 1, name = "n" })
  ok(text == '{"1":1,"name":"n"}' or text == '{"name":"n","1":1}', text)
  raises(function()
    Json.Decode(text)
  end, "Invalid non-string object key: 1", "its numeric key does not read back")
end)

test("values that have no JSON form are refused", function()
  raises(function()
    Json.Encode(print)
  end, "Encoding of function")
  raises(function()
    Json.Encode({ co = coroutine.create(function() end) })
  end, "Encoding of thread")
end)

test("a catalogue survives encoding and decoding", function()
  local catalogue = {
    { id = 17, name = "Rally car \"S\"", path = "cars\\s1\\", digest = "0123456789abcdef0123456789abcdef" },
    { id = 18, name = "Groupe A/B", tags = { "4wd", "gravel" } },
  }
  eq(Json.Decode(Json.Encode(catalogue)), catalogue)
end)
