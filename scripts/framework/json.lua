-- JSON reader and writer (module "Json"). The service's catalogues arrive as
-- JSON and are kept as cache files in the same form.
--
-- The reader is lenient where the service's files need it (comments wherever
-- white space may stand, numeric strings read as numbers) and strict where it
-- costs nothing (no blank inside an empty array or object). Every syntax error
-- is raised with `error`; no input makes it read past the end of the text.

local string, table = string, table
local error, tostring, tonumber, type, pairs, setmetatable, assert, math =
  error, tostring, tonumber, type, pairs, setmetatable, assert, math

local Json = {}

-- JSON null when encoding; a function so that no table or string can be it.
local function Null()
  return Null
end

local function class()
  local c = {}
  c.__index = c
  return c
end

-- Text parts joined once at the end.
local StringBuilder = class()

function StringBuilder:New()
  return setmetatable({ buffer = {} }, self)
end

function StringBuilder:Append(s)
  local b = self.buffer
  b[#b + 1] = s
end

function StringBuilder:ToString()
  return table.concat(self.buffer)
end

local JsonWriter = class()
JsonWriter.backslashes = {
  ["\b"] = "\\b",
  ["\t"] = "\\t",
  ["\n"] = "\\n",
  ["\f"] = "\\f",
  ["\r"] = "\\r",
  ['"'] = '\\"',
  ["\\"] = "\\\\",
  ["/"] = "\\/",
}

function JsonWriter:New()
  return setmetatable({ writer = StringBuilder:New() }, self)
end

function JsonWriter:Append(s)
  self.writer:Append(s)
end

function JsonWriter:ToString()
  return self.writer:ToString()
end

function JsonWriter:WriteString(s)
  local backslashes = self.backslashes
  self:Append('"')
  self:Append((string.gsub(s, '[%c"\\/]', function(c)
    return backslashes[c] or string.format("\\u%.4X", string.byte(c))
  end)))
  self:Append('"')
end

-- An array when every key is a whole number above 0 (an empty table is one);
-- returns that and the largest key.
local function array_extent(t)
  local max = 0
  for k in pairs(t) do
    if type(k) ~= "number" or k <= 0 or k ~= math.floor(k) then
      return false
    end
    if k > max then
      max = k
    end
  end
  return true, max
end

function JsonWriter:WriteTable(t)
  local is_array, n = array_extent(t)
  if is_array then
    self:Append("[")
    for i = 1, n do
      if i > 1 then
        self:Append(",")
      end
      self:Write(t[i])
    end
    self:Append("]")
  else
    self:Append("{")
    local first = true
    for k, v in pairs(t) do
      if not first then
        self:Append(",")
      end
      first = false
      self:WriteString(tostring(k))
      self:Append(":")
      self:Write(v)
    end
    self:Append("}")
  end
end

function JsonWriter:Write(o)
  local t = type(o)
  if t == "nil" or o == Null then
    self:Append("null")
  elseif t == "boolean" or t == "number" then
    self:Append(tostring(o))
  elseif t == "string" then
    self:WriteString(o)
  elseif t == "table" then
    self:WriteTable(o)
  else
    error(string.format("Encoding of %s unsupported", tostring(o)))
  end
end

local StringReader = class()

function StringReader:New(s)
  return setmetatable({ s = s or "", i = 0 }, self)
end

function StringReader:Peek()
  local i = self.i + 1
  if i <= #self.s then
    return string.sub(self.s, i, i)
  end
  return nil
end

function StringReader:Next()
  self.i = self.i + 1
  if self.i <= #self.s then
    return string.sub(self.s, self.i, self.i)
  end
  return nil
end

function StringReader:All()
  return self.s
end

local JsonReader = class()
JsonReader.escapes = {
  t = "\t",
  n = "\n",
  f = "\f",
  r = "\r",
  b = "\b",
}

function JsonReader:New(s)
  return setmetatable({ reader = StringReader:New(s) }, self)
end

function JsonReader:Peek()
  return self.reader:Peek()
end

function JsonReader:Next()
  return self.reader:Next()
end

function JsonReader:All()
  return self.reader:All()
end

-- The messages name the whole input; the reader's own line would add nothing.
function JsonReader:Fail(fmt, ...)
  error(string.format(fmt, ...), 0)
end

function JsonReader:ReadComment()
  local r = self.reader
  local s = r.s
  assert(self:Next() == "/")
  local kind = self:Next()
  if kind == "/" then
    local eol = string.find(s, "[\r\n]", r.i + 1)
    if not eol then
      self:Fail("Unterminated comment: %s", s)
    end
    r.i = eol
  elseif kind == "*" then
    local close = string.find(s, "*/", r.i + 1, true)
    local nested = string.find(s, "/*", r.i + 1, true)
    if nested and (not close or nested < close) then
      self:Fail("Invalid comment: %s, '/*' illegal.", s)
    end
    if not close then
      self:Fail("Unterminated comment: %s", s)
    end
    r.i = close + 1
  else
    self:Fail("Invalid comment: %s", s)
  end
end

function JsonReader:SkipWhiteSpace()
  local c = self:Peek()
  while c ~= nil and (c == "/" or string.find(c, "^%s")) do
    if c == "/" then
      self:ReadComment()
    else
      self:Next()
    end
    c = self:Peek()
  end
end

function JsonReader:ReadWord(word)
  for i = 1, #word do
    if self:Next() ~= string.sub(word, i, i) then
      self:Fail("Error reading '%s': %s", word, self:All())
    end
  end
end

function JsonReader:ReadNumber()
  local r = self.reader
  local first = r.i + 1
  local _, last = string.find(r.s, "^[%+%-%d%.eE]*", first + 1)
  r.i = last
  local text = string.sub(r.s, first, last)
  local n = tonumber(text)
  if n == nil then
    self:Fail("Invalid number: '%s'", text)
  end
  return n
end

-- "\u00E9" arrives here as the letter u and four digits (the escape keeps the
-- letter); the low byte of the code point is what the host's fonts can show.
local function code_point_byte(hex)
  return string.char(tonumber(hex, 16))
end

function JsonReader:ReadString()
  local r = self.reader
  local s = r.s
  assert(self:Next() == '"')
  local parts = {}
  while true do
    -- Plain runs are copied whole; only quotes and backslashes need a look.
    local stop = string.find(s, '["\\]', r.i + 1)
    if not stop then
      self:Fail("Unterminated string: '%s'", s)
    end
    parts[#parts + 1] = string.sub(s, r.i + 1, stop - 1)
    r.i = stop
    if string.sub(s, stop, stop) == '"' then
      break
    end
    local c = self:Next()
    if c == nil then
      self:Fail("Unterminated string: '%s'", s)
    end
    parts[#parts + 1] = self.escapes[c] or c
  end
  local text = string.gsub(table.concat(parts), "u%x%x(%x%x)", code_point_byte)
  return tonumber(text) or text
end

function JsonReader:ReadArray()
  assert(self:Next() == "[")
  local result = {}
  if self:Peek() == "]" then
    self:Next()
    return result
  end
  local i = 1
  while true do
    result[i] = self:Read()
    i = i + 1
    self:SkipWhiteSpace()
    local c = self:Peek()
    if c == "]" then
      break
    end
    if c ~= "," then
      self:Fail("Invalid array: '%s' due to: '%s'", self:All(), tostring(c))
    end
    self:Next()
  end
  assert(self:Next() == "]")
  return result
end

function JsonReader:ReadObject()
  assert(self:Next() == "{")
  local result = {}
  if self:Peek() == "}" then
    self:Next()
    return result
  end
  while true do
    local key = self:Read()
    if type(key) ~= "string" then
      self:Fail("Invalid non-string object key: %s", tostring(key))
    end
    self:SkipWhiteSpace()
    local c = self:Peek()
    if c ~= ":" then
      self:Fail("Invalid object: '%s' due to: '%s'", self:All(), tostring(c))
    end
    self:Next()
    self:SkipWhiteSpace()
    result[key] = self:Read()
    self:SkipWhiteSpace()
    c = self:Peek()
    if c == "}" then
      break
    end
    if c ~= "," then
      self:Fail("Invalid array: '%s' near: '%s'", self:All(), tostring(c))
    end
    self:Next()
  end
  assert(self:Next() == "}")
  return result
end

function JsonReader:Read()
  self:SkipWhiteSpace()
  local c = self:Peek()
  if c == nil then
    self:Fail("Nil string: '%s'", self:All())
  elseif c == "{" then
    return self:ReadObject()
  elseif c == "[" then
    return self:ReadArray()
  elseif c == '"' then
    return self:ReadString()
  elseif string.find(c, "^[%+%-%d]") then
    return self:ReadNumber()
  elseif c == "t" then
    self:ReadWord("true")
    return true
  elseif c == "f" then
    self:ReadWord("false")
    return false
  elseif c == "n" then
    self:ReadWord("null")
    return nil
  end
  self:Fail("Invalid input: '%s'", self:All())
end

function Json.Encode(o)
  local writer = JsonWriter:New()
  writer:Write(o)
  return writer:ToString()
end

function Json.Decode(s)
  return JsonReader:New(s):Read()
end

Json.Null = Null

-- Loaded first in the chunk: later files take it with require "Json".
_G.Json = Json
package.loaded.Json = Json
