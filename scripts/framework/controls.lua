-- Dialog controls. A control is a table in a dialog's `controls` with a `type`;
-- the dialog completes it from the class of that type. Positions are relative
-- to the dialog's extent: a control draws at x1 + left, y1 + top.

local ROW = 20 -- pixel height of a list row

local function text_colour(c)
  if c.enabled then
    IGame:SetMenuColor(IGame.MENU_TEXT)
  else
    IGame:SetColor(0.5, 0.5, 0.5, 1)
  end
end

local function enable(self, flag)
  self.enabled = flag
end

---------------------------------------------------------------------------
-- Selection bars
---------------------------------------------------------------------------

function DrawSel(c, e)
  IGame:DrawSelection(e[1] - 3, e[2] + c.top - 2, e[3] - e[1] + 3)
end

function DrawSelList(c, e)
  IGame:DrawSelection(e[1] - 3, e[2] + c.top - 2 + (c.selind - c.ind) * ROW, e[3] - e[1] + 3)
end

function DrawSelCol(c, e)
  IGame:DrawSelection(e[1] - 3, e[2] + c.top - 2, c.col + 3)
end

function DrawColSel(c, left, top)
  IGame:DrawSelection(left + c.col - 2, top - 2, 3, 22)
end

---------------------------------------------------------------------------
-- Texts, rules, options
---------------------------------------------------------------------------

static = { left = 0, txt = "", bsel = false, enabled = true }

function static:draw(e)
  local x, y = e[1] + self.left, e[2] + self.top
  if self.bsel then
    if self.col then
      DrawSelCol(self, e)
    else
      DrawSel(self, e)
    end
  end
  if self.col then
    DrawColSel(self, x, y)
  end
  text_colour(self)
  IGame:WriteText(x, y, self.txt)
end

static.enable = enable

spacer = { enabled = false, left = 0, col = 100 }

function spacer:draw(e)
  IGame:DrawSelection(e[1] - 3, e[2] + self.top + 9, self.col, 3)
end

stat_option = { left = 0, txt = "", val = "", bsel = false, enabled = true, col = 80 }

local function draw_option(self, e, value)
  local x, y = e[1] + self.left, e[2] + self.top
  if self.bsel then
    DrawSelCol(self, e)
  end
  if not self.nosep then
    DrawColSel(self, x, y)
  end
  text_colour(self)
  IGame:WriteText(x, y, self.txt)
  IGame:WriteText(x + self.col + 10, y, value)
end

function stat_option:draw(e)
  draw_option(self, e, self.val)
end

stat_option.enable = enable

stat_option2 = {}
setclass(stat_option2, stat_option)

-- A value that could not be had (a setup without the key) shows as nothing.
function stat_option2:draw(e)
  local v = self.val
  draw_option(self, e, type(v) == "number" and string.format("%.3f", v) or "")
end

-- A value picked from a collection of entries with `name` (and `box`); `id`
-- is the current entry's key.
local list_option = { values = {} }
setclass(list_option.values, iterable)
setclass(list_option, stat_option)

function list_option:reset(key, dlg)
  local entry = self.values[key]
  self.id = key
  self.val = entry and entry.name
  self.box = entry and entry.box
  if self.onchange then
    self:onchange(key, dlg)
  end
end

-- Left and right belong to the option even while it is disabled, so they
-- never move the focus away from it.
function list_option:leftright(dlg, left, right)
  if self.enabled then
    local key
    if left then
      key = self.values:getprev(self.id)
    else
      key = self.values:getnext(self.id)
    end
    if key ~= nil then
      self:reset(key, dlg)
    end
  end
  return true
end

---------------------------------------------------------------------------
-- Check box
---------------------------------------------------------------------------

local BOX_TICKED, BOX_CLEAR = 1222, 1232

stat_check = { val = "true", col = 120 }
setclass(stat_check, stat_option)

-- A text `ref` is a dotted path from the global table to a setting, such as
-- "global.settings.login.auto". Returns the table holding the text value and
-- its key, or nothing when the path does not lead to a text.
local function resolve(path)
  local t = _G
  for _, part in ipairs(explode(".", path)) do
    local v = t[part]
    if type(v) == "string" then
      return t, part
    elseif type(v) ~= "table" then
      return
    end
    t = v
  end
end

function stat_check:ctor()
  if type(self.ref) == "string" then
    local t, key = resolve(self.ref)
    if t then
      self.val = t[key]
    end
  end
end

function stat_check:draw(e)
  local x, y = e[1] + self.left, e[2] + self.top
  if self.bsel then
    DrawSelCol(self, e)
  end
  DrawColSel(self, x, y)
  text_colour(self)
  IGame:WriteText(x, y, self.txt)
  IGame:DrawBox(self.val == "true" and BOX_TICKED or BOX_CLEAR, x + self.col + 10, y)
end

-- A greyed box keeps its value, as every disabled entry does; left and right
-- still stay with it. A setting the path does not reach is not created.
function stat_check:leftright(dlg, left, right)
  if not self.enabled then
    return true
  end
  self.val = self.val == "true" and "false" or "true"
  local ref = self.ref
  if type(ref) == "table" then
    ref.table[ref.name] = self.val
  elseif type(ref) == "string" then
    local t, key = resolve(ref)
    if t then
      t[key] = self.val
    end
  end
  if self.onchange then
    self:onchange(self.val, dlg)
  end
  return true
end

---------------------------------------------------------------------------
-- Text entry
---------------------------------------------------------------------------

-- What an entry takes, byte by byte in the game's code page (Windows-1252):
-- `takes` (code) is nil for a byte the entry keeps, false for a control code
-- (no letter: passed over without a word), or the text that tells the player
-- why the letter is refused. The refused letter is never kept in its place,
-- so what the entry holds is exactly what the player saw typed.
local CP1252_UNDEFINED = { [0x81] = true, [0x8D] = true, [0x8F] = true, [0x90] = true, [0x9D] = true }

local function control_code(code)
  return code < 32 or code == 127
end

-- Comments and the like: every printable letter of the code page.
function takes_code_page(code)
  if control_code(code) then
    return false
  elseif code > 127 and CP1252_UNDEFINED[code] then
    return "That character is not taken here."
  end
end

-- Names and passwords reach the service as the bytes typed (a password as
-- the MD5 of them), and the service's accounts are not made in this game's
-- code page: a letter beyond ASCII could never match.
function takes_ascii(code)
  if control_code(code) then
    return false
  elseif code > 127 then
    return string.format('"%s" is not taken: names take only ASCII letters and signs.', string.char(code))
  end
end

-- A file name in "savedgames\": the code page's letters less what Windows
-- refuses in a name.
function takes_file_name(code)
  local refusal = takes_code_page(code)
  if refusal == nil and string.find(string.char(code), '[\\/:%*%?"<>|]') then
    return string.format('"%s" is not taken: a file name cannot hold \\ / : * ? " < > |', string.char(code))
  end
  return refusal
end

editbox = { max = 32, takes = takes_code_page }
setclass(editbox, static)

function editbox:draw(e)
  local x, y = e[1] + self.left, e[2] + self.top
  if self.bsel then
    DrawSel(self, e)
  end
  IGame:SetColor(0.4, 0.4, 0.4, 0.7)
  IGame:DrawFlatBox(x, y - 2, self.max * 6, 21)
  IGame:SetMenuColor(self.enabled and IGame.MENU_TEXT or IGame.MENU_SELECTION)
  IGame:WriteText(x, y, self.txt)
end

-- Whether the entry keeps `code`; a refused letter is told on the error line.
local function taken(self, code)
  local refusal = self.takes(code)
  if refusal then
    tell_player(refusal)
  end
  return refusal == nil
end

local function erase(self)
  if self.txt == "" then
    return false
  end
  self.txt = string.sub(self.txt, 1, -2)
  return true
end

function editbox:key(code)
  if code == 8 then
    return erase(self)
  end
  if not taken(self, code) then
    return true
  end
  if #self.txt < self.max then
    self.txt = self.txt .. string.char(code)
    return true
  end
  return false
end

-- Backspace from the window hook; its character, which the game sends after
-- it, is swallowed (`_speckey`), so one press erases one character.
function editbox:backspace(dlg)
  erase(self)
  return true
end

-- Left deletes; right, or left with nothing to delete, moves the focus on.
function editbox:leftright(dlg, left, right)
  if left then
    return erase(self)
  end
  return false
end

-- Shows one "*" per typed character; the characters themselves stay in `pw`.
-- A refused letter is told without showing it: the screen may be watched.
local function password_takes(code)
  if takes_ascii(code) then
    return "That letter is not taken: passwords take only ASCII letters and signs."
  end
  return takes_ascii(code)
end

passbox = { pw = "", takes = password_takes }
setclass(passbox, editbox)

local function drop_last(self)
  if self.txt == "" then
    return false
  end
  self.txt = string.sub(self.txt, 1, -2)
  self.pw = string.sub(self.pw, 1, -2)
  return true
end

function passbox:key(code)
  if code == 8 then
    return drop_last(self)
  end
  if not taken(self, code) then
    return true
  end
  if #self.txt < self.max then
    self.txt = self.txt .. "*"
    self.pw = self.pw .. string.char(code)
    return true
  end
  return false
end

function passbox:backspace(dlg)
  drop_last(self)
  return true
end

function passbox:leftright(dlg, left, right)
  if left then
    return drop_last(self)
  end
  return false
end

---------------------------------------------------------------------------
-- Lists
---------------------------------------------------------------------------

listbox = { left = 0, list = {}, ind = 1, rows = 10, selind = 1, bsel = false, cols = {}, header = "" }

-- The selection stays within the first rows - h visible rows, h being the
-- header's row; up from the top wraps to the end and down from the end to
-- the top. Up and down never leave a list.
local function scroll(self, entries, up, down)
  local h = self.header and 1 or 0
  if up then
    if self.selind > self.ind then
      self.selind = self.selind - 1
    elseif self.ind > 1 then
      self.ind = self.ind - 1
      self.selind = self.ind
    else
      local last = self.selind
      while entries[last + 1] ~= nil do
        last = last + 1
      end
      self.selind = last
      self.ind = math.max(1, last - self.rows + h + 1)
    end
  elseif down then
    if entries[self.selind + 1] ~= nil then
      self.selind = self.selind + 1
    else
      self.selind, self.ind = 1, 1
    end
    if self.selind >= self.ind + self.rows - h then
      self.ind = self.ind + 1
    end
  end
  return true
end

function listbox:draw(e)
  local x, y = e[1] + self.left, e[2] + self.top
  if self.bsel then
    DrawSelList(self, e)
  end
  IGame:SetMenuColor(IGame.MENU_TEXT)
  local list = self.list
  for i = 0, self.rows - 1 do
    local entry = list[self.ind + i]
    if entry ~= nil then
      IGame:WriteText(x, y + ROW * i, entry)
    end
  end
end

function listbox:updown(dlg, up, down)
  return scroll(self, self.list, up, down)
end

-- Alternating row shades, the selected row as a selection bar.
local function shade(n)
  if n % 2 == 0 then
    IGame:SetColor(0.4, 0.4, 0.4, 0.5)
  else
    IGame:SetColor(0.6, 0.6, 0.6, 0.5)
  end
end

local function row_background(self, n, x, y, w)
  shade(n)
  if self.bsel and n == self.selind then
    IGame:DrawSelection(x, y, w, gui.listrowheight - 1)
  else
    IGame:DrawFlatBox(x, y, w, gui.listrowheight - 1)
  end
end

-- Directory and model lists: one shaded row per visible entry, the entry's
-- text field on it.
local function draw_rows(self, e, entries, field)
  local x, y = e[1] + self.left, e[2] + self.top
  local r = gui.listrowheight
  local w = e[3] - x - 1
  for i = 0, self.rows - 1 do
    row_background(self, self.ind + i, x - 2, y + r * i - 2, w)
  end
  IGame:SetMenuColor(IGame.MENU_TEXT)
  IGame:SetFont(IGame.FONT_SMALL)
  for i = 0, self.rows - 1 do
    local entry = entries[self.ind + i]
    if entry ~= nil and entry[field] ~= nil then
      IGame:WriteText(x, y + ROW * i, entry[field])
    end
  end
end

-- Rows of cells under column titles; each cell cut to its column's width.
-- Results pages draw this list every frame, so the game's methods are looked
-- up once per draw rather than once per cell.
multilistbox = {}
setclass(multilistbox, listbox)

-- Cutting a cell to its column is most of a list frame's work, and the same
-- cells are drawn frame after frame: cuts are kept per column width and cell
-- text. The store starts afresh with another list, and when a long list
-- scrolled through has filled it.
local CUT_CELLS_KEPT = 2048

local function cut_cells(self)
  local kept = rawget(self, "cut_cells")
  if kept == nil or kept.list ~= self.list or kept.count > CUT_CELLS_KEPT then
    kept = { list = self.list, count = 0 }
    rawset(self, "cut_cells", kept)
  end
  return kept
end

local function cut_cell(kept, cell, w)
  local by_width = kept[w]
  if by_width == nil then
    by_width = {}
    kept[w] = by_width
  end
  local cut = by_width[cell]
  if cut == nil then
    cut = stringtrimlen(cell, w)
    by_width[cell] = cut
    kept.count = kept.count + 1
  end
  return cut
end

function multilistbox:draw(e)
  local g = IGame
  local SetColor, DrawFlatBox, DrawSelection, WriteText = g.SetColor, g.DrawFlatBox, g.DrawSelection, g.WriteText
  local x, y = e[1] + self.left, e[2] + self.top
  local right = e[3] - x -- the last column reaches the panel's edge
  local r = gui.listrowheight
  local h = self.header and 1 or 0
  local cols, list, ind = self.cols, self.list, self.ind
  local kept = cut_cells(self)
  local ncols = #cols
  local visible = self.rows - h
  for i = 0, visible - 1 do
    local n = ind + i
    local shade = n % 2 == 0 and 0.4 or 0.6
    local bar = self.bsel and n == self.selind
    local ry = y + r * (i + h) - 2
    for k = 1, ncols do
      local c = cols[k]
      local w = (cols[k + 1] or right) - c - 1
      SetColor(g, shade, shade, shade, 0.5)
      if bar then
        DrawSelection(g, x + c - 2, ry, w, r - 1)
      else
        DrawFlatBox(g, x + c - 2, ry, w, r - 1)
      end
    end
  end
  g:SetMenuColor(g.MENU_HEADING)
  g:SetFont(g.FONT_BIG)
  local header = self.header
  if type(header) == "table" then
    for k = 1, ncols do
      if header[k] ~= nil then
        WriteText(g, x + cols[k], y, header[k])
      end
    end
  end
  g:SetMenuColor(g.MENU_TEXT)
  g:SetFont(g.FONT_SMALL)
  for i = 0, visible - 1 do
    local row = list[ind + i]
    if row ~= nil then
      local ry = y + r * (i + h)
      for k = 1, ncols do
        local cell = row[k]
        if cell ~= nil then
          local c = cols[k]
          local w = (cols[k + 1] or right) - c - 1
          WriteText(g, x + c, ry, cut_cell(kept, cell, w))
        end
      end
    end
  end
  g:SetFont(g.FONT_BIG)
end

-- Files and folders below `base`; `path` is the folder shown, "" or ending in
-- "\". Folder entries read "[name]" and come first.
dirlistbox = { path = "", base = "", filter = "*.*" }
setclass(dirlistbox, listbox)

local function with_separator(path)
  if path ~= "" and string.sub(path, -1) ~= "\\" then
    return path .. "\\"
  end
  return path
end

-- The folder is read when the list is first drawn, not when its dialog is
-- made: dialogs are made while the plug-in starts, which the game waits for,
-- and their own entering reads the folder again anyway.
function dirlistbox:ctor()
  self.base = with_separator(self.base)
  self.list = {}
  self.unread = true
end

function dirlistbox:setpath(path)
  path = with_separator(path)
  self.path = path
  self.unread = nil
  local folder = self.base .. path
  local names = listfiles(folder .. self.filter) or {}
  table.sort(names)
  local dirs, files = {}, {}
  for _, name in ipairs(names) do
    if name ~= "." then
      if is_dir(folder .. name) then
        dirs[#dirs + 1] = { d = true, n = "[" .. name .. "]" }
      else
        files[#files + 1] = { d = false, n = name }
      end
    end
  end
  for _, f in ipairs(files) do
    dirs[#dirs + 1] = f
  end
  self.list = dirs
  while self.selind > 1 and dirs[self.selind] == nil do
    self.selind = self.selind - 1
  end
  if self.selind < self.ind then
    self.ind = self.selind
  end
end

-- Folders are entered here ("[..]" goes up, never above `base`); a file is
-- left to the dialog (false).
function dirlistbox:sel(dlg)
  local entry = self.list[self.selind]
  if entry == nil or not entry.d then
    return false
  end
  local name = string.sub(entry.n, 2, -2)
  if name == ".." then
    if self.path ~= "" then
      self:setpath(string.match(self.path, "^(.*\\)[^\\]*\\$") or "")
    end
  else
    self:setpath(self.path .. name .. "\\")
  end
  return true
end

function dirlistbox:draw(e)
  if rawget(self, "unread") then
    self:setpath(self.path)
  end
  draw_rows(self, e, self.list, "n")
end

-- A list over a model: `act` holds the entries shown; the model's own `sel`
-- (model, selected index, control) decides what selecting does, typically
-- descending into a nested list by replacing `act`.
listbox_ex = { list = { act = {}, stack = {}, struct = {} } }
setclass(listbox_ex, listbox)

function listbox_ex:ctor() end

function listbox_ex:draw(e)
  draw_rows(self, e, self.list.act, "name")
end

function listbox_ex:sel(dlg)
  local model = self.list
  if type(model.sel) == "function" then
    return model:sel(self.selind, self)
  end
  return false
end

function listbox_ex:updown(dlg, up, down)
  return scroll(self, self.list.act, up, down)
end

---------------------------------------------------------------------------
-- Image viewer: browses the host's box images by number
---------------------------------------------------------------------------

local LAST_BOX = 1356

local image_viewer = { left = 0, txt = "Boxes", bsel = false, enabled = true, col = 80, box = 1 }

function image_viewer:draw(e)
  local x, y = e[1] + self.left, e[2] + self.top
  if self.bsel then
    DrawSelCol(self, e)
  end
  text_colour(self)
  IGame:WriteText(x, y, self.txt)
  IGame:WriteText(x + self.col, y, self.box)
  IGame:DrawBox(self.box, x + 2 * self.col, y)
end

function image_viewer:leftright(dlg, left, right)
  if self.enabled then
    local box = self.box + (left and -1 or 1)
    if box < 0 then
      box = LAST_BOX
    elseif box > LAST_BOX then
      box = 0
    end
    self.box = box
  end
  return true
end

image_viewer.enable = enable

gui_controls = { option = list_option, box = image_viewer }
