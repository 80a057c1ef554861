-- The host's ".lsp" files: car setups and the setup limits of a car's
-- physics. Nested parenthesised lists of names and numbers, read into trees
-- whose named entries are numbers, three-number vectors, flag lists or nested
-- lists, and written back in the host's own layout (tabs indent).
--
-- Reading is lossy on purpose: a value that is not a number (a quoted text, a
-- bare word) has nothing the editor could step, and is dropped.

-- A setup is three lists deep and a limits file the same; a file nested far
-- deeper is not one of them, and is refused rather than walked.
local MAX_DEPTH = 200

-- The end position of a list whose text ran out. Past the end of any text,
-- so that the lists around it find nothing more either.
local function ran_out(text)
  return math.max(100000, #text)
end

local function is_word(e)
  return type(e) == "string"
end

local function value_after(raw, p, name)
  local e = raw[p]
  if e == nil then
    error("setup file: no value after " .. name, 0)
  end
  return tonumber(e)
end

-- A vector keeps an element that is not a number as the word it read, so
-- that it is written back as it was rather than lost.
local function vector_element(raw, p, name)
  local v = value_after(raw, p, name)
  if v == nil and is_word(raw[p]) then
    return raw[p]
  end
  return v
end

-- The list's raw elements made into a node.
local function convert(raw)
  local node = {}
  if raw[1] ~= nil then
    node[1] = raw[1]
  end
  local p = 2
  while raw[p] ~= nil do
    local e = raw[p]
    if not is_word(e) then
      node[p] = e
      p = p + 1
    elseif node[e] ~= nil then
      -- A repeated name keeps its first value; only the name is passed over.
      p = p + 1
    elseif string.sub(e, 1, 3) == "vec" then
      node[e] = { vector_element(raw, p + 1, e), vector_element(raw, p + 2, e), vector_element(raw, p + 3, e) }
      p = p + 4
    elseif string.sub(e, -5) == "Flags" then
      local flags = {}
      node[e] = flags
      p = p + 1
      while is_word(raw[p]) and string.find(raw[p], "^[%+%-]") do
        flags[#flags + 1] = raw[p]
        p = p + 1
      end
    else
      local v = raw[p + 1]
      if type(v) == "table" then
        node[e] = v
      else
        node[e] = value_after(raw, p + 1, e)
      end
      p = p + 2
    end
  end
  return node
end

local function parse_list(text, pos, depth)
  if depth > MAX_DEPTH then
    error("setup file: lists nested deeper than " .. MAX_DEPTH, 0)
  end
  local raw, n = {}, 0
  while true do
    local s, e = string.find(text, "[^%s]+", pos + 1)
    if s == nil then
      return convert(raw), ran_out(text)
    end
    local c = string.sub(text, s, s)
    if c == "(" then
      local child, stop = parse_list(text, s, depth + 1)
      n = n + 1
      raw[n] = child
      pos = stop
    elseif c == "\"" then
      local close = string.find(text, "\"", s + 1, true)
      if close == nil then
        error("setup file: a quote is not closed", 0)
      end
      n = n + 1
      raw[n] = string.sub(text, s, close)
      pos = close
    elseif c == ")" then
      return convert(raw), s
    else
      local word = string.sub(text, s, e)
      local paren = #word > 1 and string.find(word, ")", 1, true)
      n = n + 1
      if paren then
        raw[n] = string.sub(word, 1, paren - 1)
        return convert(raw), s + paren - 1
      end
      raw[n] = word
      pos = e
    end
  end
end

-- The list whose opening parenthesis is at or before `pos` (the search for
-- its elements begins after it): its node and the position it ended at.
function parse_lsp(text, pos)
  return parse_list(text, pos or 0, 1)
end

-- A file's text as a tree: comments (";" to the line's end, the end
-- included) and runs of white space go first. "((" opens two lists; the
-- setup is the inner one.
function lsp_decode(text)
  text = string.gsub(text, ";.-[\n\r]", "")
  text = string.gsub(text, "%s+", " ")
  local outer = parse_lsp(text, 0)
  local root = type(outer[1]) == "table" and outer[1][1]
  if type(root) ~= "table" then
    error("setup file: no list of lists", 0)
  end
  return root
end

function readlsp(path)
  local f, err = io.open(path, "r")
  if not f then
    error(tostring(err), 0)
  end
  local text = f:read("*a")
  f:close()
  return lsp_decode(text)
end

---------------------------------------------------------------------------
-- Writing
---------------------------------------------------------------------------

-- Positions in number order first (element 1 leads), then names in byte
-- order. Positions compared as numbers keep a list of ten or more unnamed
-- lists in the order it was read.
local function key_order(a, b)
  local ta, tb = type(a), type(b)
  if ta ~= tb then
    return ta == "number"
  end
  if ta == "number" then
    return a < b
  end
  return tostring(a) < tostring(b)
end

local function is_flags(key, value)
  return type(key) == "string" and string.sub(key, -5) == "Flags" and type(value) == "table"
end

local function is_vector(key, value)
  return type(key) == "string" and string.sub(key, 1, 3) == "vec" and type(value) == "table"
end

-- A vector's three elements as the host reads them: numbers, or words kept
-- as they were read. Anything else (a hole, a list, a text with blanks)
-- would give a file the host cannot read: the write is refused instead.
local function vector_text(key, value)
  local out = {}
  for i = 1, 3 do
    local v = value[i]
    if type(v) == "number" then
      out[i] = tostring(v)
    elseif type(v) == "string" and string.find(v, "^[^%s%(%);\"]+$") then
      out[i] = v
    else
      error("setup file: " .. key .. " is not three numbers", 0)
    end
  end
  return table.concat(out, " ")
end

-- Writes the node's children to `out` (anything with a `write` method: an
-- open file, or the text buffer of writelsp), each level one tab deeper.
function lsp_recur(out, node, indent)
  local deeper = indent .. "\t"
  for key, value in pairsByKeys(node, key_order) do
    if type(key) == "number" then
      if type(value) == "table" then
        out:write(indent, "(")
        lsp_recur(out, value, deeper)
        out:write(indent, ")\n")
      else
        out:write(tostring(value), "\n")
      end
    elseif is_vector(key, value) then
      out:write(indent, key, "\t", vector_text(key, value), "\n")
    elseif is_flags(key, value) then
      out:write(indent, key, "\n")
      for _, flag in ipairs(value) do
        out:write(indent, tostring(flag), "\n")
      end
    elseif type(value) == "table" then
      out:write(indent, key, " (")
      lsp_recur(out, value, deeper)
      out:write(indent, ")\n")
    else
      out:write(indent, key, "\t", tostring(value), "\n")
    end
  end
end

local text_buffer = {}
text_buffer.__index = text_buffer

function text_buffer:write(...)
  local n = #self
  for i = 1, select("#", ...) do
    self[n + i] = select(i, ...)
  end
end

function lsp_encode(node)
  local out = setmetatable({ "((" }, text_buffer)
  lsp_recur(out, node, "")
  out[#out + 1] = "))"
  return table.concat(out)
end

-- The whole text is written beside the file and renamed over it: a failed
-- write leaves the old setup, never a truncated one. Raises when the file
-- cannot be replaced (a read-only setup stays as it was).
function writelsp(node, path)
  local saved, err = save_text(path, lsp_encode(node), "w")
  if not saved then
    error(path .. ": " .. tostring(err), 2)
  end
end
