-- Records from the service: one Lua table constructor per reply line.
--
-- Server text is read as data and never compiled or run. A line counts when
-- "return" joined directly with it is a Lua 5.1 chunk that returns only
-- constants: nil, booleans, numbers (with unary minus), strings and table
-- constructors of them with named, bracketed or positional fields. Such a line
-- reads exactly as Lua would evaluate it; every other line (a call, a variable,
-- an operator, a function, anything that does not compile) is skipped.

local string, table = string, table
local tonumber, error, type = tonumber, error, type

local find, sub, byte, char = string.find, string.sub, string.byte, string.char

local keywords = {}
for w in string.gmatch("and break do else elseif end false for function if in local nil not or "
  .. "repeat return then true until while", "%a+") do
  keywords[w] = true
end

-- Deeper nesting than Lua's own parser allows does not compile there either.
local MAX_DEPTH = 200
-- Lua stores positional items in batches of this size, so a bracketed key
-- written after a full batch is overwritten by it only from the next batch on.
local FIELDS_PER_FLUSH = 50

-- Raised for text that is not data; caught by parselua, never seen outside.
local NOT_DATA = {}

local function reject()
  error(NOT_DATA, 0)
end

-- A lexer over one text: `next_token` returns the token's kind ("name",
-- "number", "string", a keyword, a symbol, "eof") and its value.
local function lexer(src)
  local pos = 1
  local len = #src

  -- Long brackets: "[" followed by n "=" and "["; returns n, or -1 for a lone
  -- "[", or -(n+1) for a malformed opening.
  local function long_level(at)
    local _, last = find(src, "^%[=*", at)
    local level = last - at
    if sub(src, last + 1, last + 1) == "[" then
      return level, last + 2
    end
    return -level - 1, last + 1
  end

  -- Newline pairs ("\r\n", "\n\r") count as one line end, as in Lua.
  local function skip_newline(at)
    local c = sub(src, at, at)
    local d = sub(src, at + 1, at + 1)
    if (d == "\n" or d == "\r") and d ~= c then
      return at + 2
    end
    return at + 1
  end

  local function read_long(at, level, keep)
    if find(src, "^[\r\n]", at) then
      at = skip_newline(at)
    end
    local parts = {}
    local close = "]" .. string.rep("=", level) .. "]"
    while true do
      local s = find(src, "[%[%]\r\n]", at)
      if not s then
        reject()
      end
      parts[#parts + 1] = sub(src, at, s - 1)
      local c = sub(src, s, s)
      if c == "]" then
        if sub(src, s, s + level + 1) == close then
          pos = s + level + 2
          return keep and table.concat(parts)
        end
        parts[#parts + 1] = c
        at = s + 1
      elseif c == "[" then
        local _, last = find(src, "^%[=*", s)
        if level == 0 and last == s and sub(src, s + 1, s + 1) == "[" then
          reject() -- nesting of [[...]] is refused by Lua 5.1
        end
        parts[#parts + 1] = sub(src, s, last)
        at = last + 1
      else
        parts[#parts + 1] = "\n"
        at = skip_newline(s)
      end
    end
  end

  local escapes = { a = "\a", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", v = "\v" }

  local function read_string(quote)
    local parts = {}
    local at = pos + 1
    local special = "[\\\r\n" .. quote .. "]"
    while true do
      local s = find(src, special, at)
      if not s then
        reject()
      end
      parts[#parts + 1] = sub(src, at, s - 1)
      local c = sub(src, s, s)
      if c == quote then
        pos = s + 1
        return table.concat(parts)
      elseif c ~= "\\" then
        reject() -- a line end inside a string
      end
      local e = sub(src, s + 1, s + 1)
      if e == "" then
        reject()
      elseif escapes[e] then
        parts[#parts + 1] = escapes[e]
        at = s + 2
      elseif e == "\n" or e == "\r" then
        parts[#parts + 1] = "\n"
        at = skip_newline(s + 1)
      elseif find(e, "%d") then
        local digits = string.match(src, "^%d%d?%d?", s + 1)
        local code = tonumber(digits)
        if code > 255 then
          reject()
        end
        parts[#parts + 1] = char(code)
        at = s + 1 + #digits
      else
        parts[#parts + 1] = e
        at = s + 2
      end
    end
  end

  local function read_number()
    local _, last = find(src, "^[%d%.]+", pos)
    if find(src, "^[Ee]", last + 1) then
      last = last + 1
      if find(src, "^[%+%-]", last + 1) then
        last = last + 1
      end
    end
    _, last = find(src, "^[%w_]*", last + 1)
    local n = tonumber(sub(src, pos, last))
    if n == nil then
      reject()
    end
    pos = last + 1
    return n
  end

  local function next_token()
    while true do
      local _, blank = find(src, "^[ \t\r\n\f\v]+", pos)
      if blank then
        pos = blank + 1
      end
      if pos > len then
        return "eof"
      end
      local c = sub(src, pos, pos)
      if c == "-" then
        if sub(src, pos + 1, pos + 1) ~= "-" then
          pos = pos + 1
          return "-"
        end
        pos = pos + 2
        local level, after = -1, pos
        if sub(src, pos, pos) == "[" then
          level, after = long_level(pos)
        end
        if level >= 0 then
          read_long(after, level, false)
        else
          local eol = find(src, "[\r\n]", pos)
          pos = eol or len + 1
        end
      elseif c == "[" then
        local level, after = long_level(pos)
        if level >= 0 then
          return "string", read_long(after, level, true)
        elseif level == -1 then
          pos = pos + 1
          return "["
        end
        reject() -- invalid long string delimiter
      elseif c == '"' or c == "'" then
        return "string", read_string(c)
      elseif find(c, "%d") or (c == "." and find(src, "^%d", pos + 1)) then
        return "number", read_number()
      elseif find(c, "[%a_]") then
        local _, last = find(src, "^[%w_]+", pos)
        local word = sub(src, pos, last)
        pos = last + 1
        if keywords[word] then
          return word
        end
        return "name", word
      elseif c == "=" and sub(src, pos + 1, pos + 1) == "=" then
        pos = pos + 2
        return "=="
      else
        pos = pos + 1
        return c
      end
    end
  end

  return next_token
end

-- The parser keeps one token of look-ahead (two where a field starts with a
-- name, to tell `name = value` from a variable).
local function read_chunk(src)
  local next_token = lexer(src)
  local kind, value = next_token()
  local ahead_kind, ahead_value

  local function advance()
    if ahead_kind then
      kind, value, ahead_kind = ahead_kind, ahead_value, nil
    else
      kind, value = next_token()
    end
  end

  local function peek_ahead()
    if not ahead_kind then
      ahead_kind, ahead_value = next_token()
    end
    return ahead_kind
  end

  local function expect(k)
    if kind ~= k then
      reject()
    end
    advance()
  end

  local constructor
  -- Lua raises "table index is nil" only when it runs a line that compiled,
  -- so the error waits until the whole line has been read.
  local nil_key = false

  local function expression(depth)
    if depth > MAX_DEPTH then
      reject()
    end
    local k, v = kind, value
    if k == "nil" then
      advance()
      return nil
    elseif k == "true" or k == "false" then
      advance()
      return k == "true"
    elseif k == "number" or k == "string" then
      advance()
      return v
    elseif k == "{" then
      return constructor(depth + 1)
    elseif k == "-" then
      advance()
      local n = expression(depth + 1)
      if type(n) ~= "number" then
        reject()
      end
      return -n
    end
    reject()
  end

  function constructor(depth)
    expect("{")
    local t = {}
    local pending, npending, stored = {}, 0, 0
    local function flush()
      for i = 1, npending do
        t[stored + i] = pending[i]
      end
      stored = stored + npending
      pending, npending = {}, 0
    end
    while kind ~= "}" do
      if npending == FIELDS_PER_FLUSH then
        flush()
      end
      local key, has_key
      if kind == "[" then
        advance()
        key, has_key = expression(depth), true
        expect("]")
        expect("=")
      elseif kind == "name" and peek_ahead() == "=" then
        key, has_key = value, true
        advance()
        advance()
      end
      local v = expression(depth)
      if has_key then
        if key == nil then
          nil_key = true
        else
          t[key] = v
        end
      else
        npending = npending + 1
        pending[npending] = v
      end
      if kind == "," or kind == ";" then
        advance()
      elseif kind ~= "}" then
        reject()
      end
    end
    advance()
    flush()
    return t
  end

  expect("return")
  if kind == "eof" or kind == ";" then
    return false
  end
  local first = expression(0)
  while kind == "," do
    advance()
    expression(0)
  end
  if kind == ";" then
    advance()
  end
  if kind ~= "eof" then
    reject()
  end
  if nil_key then
    error("table index is nil", 0)
  end
  return true, first
end

-- The value of each line that is data, in order; other lines take no index.
-- A line whose value is nil adds nothing either.
function parselua(lines)
  local out = {}
  for i, line in ipairs(lines) do
    local ok, has_value, v = pcall(read_chunk, "return" .. line)
    if ok then
      if has_value and v ~= nil then
        out[#out + 1] = v
      end
    elseif has_value ~= NOT_DATA then
      error(has_value, 2)
    end
    pause_between_slices(i)
  end
  return out
end
