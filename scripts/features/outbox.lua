-- Kept stage results: the uploads of finished rally stages that the service
-- has not confirmed yet.
--
-- What it promises:
-- - an upload is on disk (written whole, then renamed) before it is sent, and
--   leaves the disk only when the service answered it with result rows that
--   hold the player's own time, or when its player discards it;
-- - a kept result belongs to the player whose session drove the stage: it is
--   sent only in a session of that login name, and two players' results for
--   one rally stage are two files, each named after its player;
-- - each kept result is tried on its own: one the service refuses holds back
--   no other, and the service's word is kept with it and said to its player
--   once;
-- - a file that cannot be read (damaged, or too long to be one) is set aside
--   under another name and said once, neither retried for ever nor lost
--   without a word.
-- Files of earlier versions are one per rally stage, "rally<id>_stage<no>.txt",
-- and name the settings' login name, which was empty unless auto-login was
-- on. One with a name is that player's. One with an empty name has no known
-- driver: it is never sent on its own; the kept-results view shows it to
-- whoever is logged in, who sends it as theirs or discards it.

local cell = cell_text

local KEPT_FOLDER = "grndata\\results\\"
local KEPT_FIELDS = { "rally_id", "stage_no", "_time1", "_time2", "_car_id", "_tyre_id", "time3", "wear", "setup" }
-- A kept file is one line of a few hundred bytes, the tyre wear the most of
-- it (the service takes 4 KiB of wear): anything far beyond is no kept file.
local MAX_KEPT_BYTES = 16384

local function present(v)
  return v ~= nil and v ~= ""
end

-- A file name part from a value of the service's: its digits when that is
-- all it is, else a digest of its text (never a path of the service's).
local function name_part(v)
  local s = tostring(v)
  if string.find(s, "^%d+$") and string.len(s) <= 12 then
    return s
  end
  return "h" .. hashstring(s)
end

-- The player's part is a digest of the login name: a name may hold any
-- character, and two names that differ only in case are two players to the
-- service but one file name to Windows.
local function kept_path(rally_id, stage_no, player)
  return KEPT_FOLDER .. "rally" .. name_part(rally_id) .. "_stage" .. name_part(stage_no) .. "_"
    .. hashstring(player) .. ".txt"
end

-- The login name of the current session, or nil without one.
function session_player()
  if global.islogin and present(global.player) then
    return global.player
  end
  return nil
end

local function quoted(v)
  return (string.gsub(string.format("%q", tostring(v)), "\\\n", "\\n"))
end

local function kept_text(record)
  local parts = { "player=" .. quoted(record.player) }
  for _, k in ipairs(KEPT_FIELDS) do
    if record[k] ~= nil then
      parts[#parts + 1] = k .. "=" .. quoted(record[k])
    end
  end
  for _, k in ipairs({ "rally_name", "kept_at", "word" }) do
    if record[k] ~= nil then
      parts[#parts + 1] = k .. "=" .. quoted(record[k])
    end
  end
  return "{" .. table.concat(parts, ",") .. "}\n"
end

local function write_kept(path, record)
  mkpath(KEPT_FOLDER .. "*.*")
  local saved, err = save_text(path, kept_text(record), "wb", true)
  if not saved then
    log_error("a result could not be kept: " .. path .. ": " .. tostring(err))
    return nil
  end
  return path
end

-- Writes the upload's parameters (temporary name, then a rename) under the
-- session's player. Returns the file's path, or nil when it could not be
-- written.
function keep_result(params, rally_name)
  local record = { player = session_player() or "", rally_name = rally_name, kept_at = os.time() }
  for _, k in ipairs(KEPT_FIELDS) do
    record[k] = params[k]
  end
  return write_kept(kept_path(params.rally_id, params.stage_no, record.player), record)
end

-- What the player is told once about the outbox (a refusal, a file set
-- aside) waits until a dialog the player stays at takes it for its status
-- line: a send runs behind the waiting dialog, whose going clears that line.
local news = nil

local function tell(text)
  news = text
end

-- The news of the outbox, once; nil when there is none.
function outbox_news()
  local text = news
  news = nil
  return text
end

-- Puts the news on the status line, when there is any.
function show_outbox_news()
  local text = outbox_news()
  if text ~= nil then
    _error_str = text
  end
end

-- A file that cannot be a kept result is renamed out of the way, so that it
-- is neither read again nor lost: ".bad" beside it.
local function set_aside(path, why)
  local aside = string.gsub(path, "%.txt$", ".bad")
  os.remove(aside)
  local moved = os.rename(path, aside)
  log_error("a kept result " .. why .. ", set aside: " .. path .. (moved and "" or " (cannot be renamed)"))
  tell("A kept stage time could not be read; it was set aside as " .. aside .. ".")
end

-- One kept file read once: its record, or nil when it was set aside or
-- could not be opened (false then: it is there, unread, and still kept).
local function read_kept(path)
  local f = io.open(path, "rb")
  if not f then
    return false
  end
  local size = f:seek("end")
  if size == nil or size > MAX_KEPT_BYTES then
    f:close()
    set_aside(path, "is too long")
    return nil
  end
  f:seek("set", 0)
  local text = f:read(size)
  f:close()
  if text == nil and size > 0 then
    return false
  end
  text = text or ""
  local ok, records = pcall(parselua, { text })
  local r = ok and type(records) == "table" and records[1]
  if type(r) ~= "table" or type(r.player) ~= "string" or r.rally_id == nil or r.stage_no == nil then
    set_aside(path, "is damaged")
    return nil
  end
  return r
end

local function entry_of(path, r)
  local params = {}
  for _, k in ipairs(KEPT_FIELDS) do
    params[k] = r[k]
  end
  return { path = path, record = r, params = params, player = r.player, rally = tonumber(r.rally_id) or 0,
    stage = tonumber(r.stage_no) or 0 }
end

-- Every kept result on disk, each file read once, by rally and stage number;
-- also how many kept files could not be read this time. A folder that cannot
-- be listed holds none this time and counts as unread: nothing is deleted
-- from a listing, nothing is said to be sent, and the next look sends what
-- is kept.
function all_kept_results()
  local out, unread = {}, 0
  local names, why = listfiles(KEPT_FOLDER .. "*.txt")
  if names == nil then
    log_error(KEPT_FOLDER .. ": " .. tostring(why))
    unread = 1
  end
  for _, name in ipairs(names or {}) do
    if string.find(name, "^rally[%w]+_stage[%w]+[_%w]*%.txt$") then
      local path = KEPT_FOLDER .. name
      local r = read_kept(path)
      if r then
        out[#out + 1] = entry_of(path, r)
      elseif r == false then
        unread = unread + 1
      end
    end
  end
  table.sort(out, function(a, b)
    if a.rally ~= b.rally then
      return a.rally < b.rally
    end
    if a.stage ~= b.stage then
      return a.stage < b.stage
    end
    return a.path < b.path
  end)
  return out, unread
end

-- The kept results of `player` (the session's when not given; none without
-- a session); only those of `rally_id` when given.
function kept_results(rally_id, player)
  player = player or session_player()
  local out = {}
  if player == nil then
    return out, 0
  end
  local all, unread = all_kept_results()
  for _, k in ipairs(all) do
    if k.player == player and (rally_id == nil or tostring(k.record.rally_id) == tostring(rally_id)) then
      out[#out + 1] = k
    end
  end
  return out, unread
end

-- True once the file is gone.
function forget_result(path)
  if path == nil then
    return true
  end
  if os.remove(path) or not is_file(path) then
    return true
  end
  log_error("a kept result the service stored could not be deleted: " .. path)
  return false
end

-- An upload is stored only when its reply is the stage's result rows with
-- the player's own row and a time in it: that is what the service answers
-- once it holds the time (and again for the same upload repeated). An empty
-- body, an error page from something on the way, rows without the player:
-- none of these says the time is stored.
function upload_stored(stat, lines)
  if stat ~= NET_DONE or type(lines) ~= "table" then
    return false
  end
  for _, f in ipairs(parsepipe(lines)) do
    local t = type(f) == "table" and tonumber(f[7])
    if f[2] == "1" and t and t == t and t > 0 then
      return true
    end
  end
  return false
end

-- The service's word on a kept result that it did not store, kept with it
-- (the view shows it) and said once: a new word is news, the same again is not.
local function note_word(k, word)
  if not present(word) or word == k.record.word then
    return
  end
  k.record.word = word
  write_kept(k.path, k.record)
  tell("Kept time of rally " .. cell(k.record.rally_name or k.record.rally_id) .. ", stage " .. cell(k.stage)
    .. " not stored: " .. cell(word))
end

-- Sends one kept result with `wait`; true when the service stored it (its
-- file is then gone). Also the answer's code and lines.
function send_kept_result(k, wait)
  local stat, lines = wait(rally_request("rally.php", k.params))
  if upload_stored(stat, lines) then
    -- Left on disk, it goes again and the service answers it as a repeat.
    k.left = not forget_result(k.path)
    return true, stat, lines
  end
  local word = type(lines) == "table" and lines[1] or nil
  -- A transfer that failed says nothing of the service's.
  if stat == NET_DONE then
    word = "the reply holds no time of yours"
  elseif transfer_failure(word) then
    word = nil
  end
  note_word(k, word)
  return false, stat, lines
end

-- One sender at a time: two would send the same file at once.
local kept_sender = setmetatable({}, { __mode = "v" })

-- Every kept result stored in this session of the game, by any sender, in
-- order: a rally's data fetched before one was stored does not know it.
local stored_log = {}

-- Where the log stands now; a later look asks for what came after it.
function kept_stored_mark()
  return #stored_log
end

-- The highest stage of `rally_id` at or past `from` that a kept result of
-- `player` stored after `mark` holds; 0 when there is none.
function kept_stored_since(mark, rally_id, player, from)
  local last = 0
  for i = (mark or 0) + 1, #stored_log do
    local k = stored_log[i]
    if k.rally == rally_id and k.player == player and k.stage >= from and k.stage > last then
      last = k.stage
    end
  end
  return last
end

-- Sends the session player's kept results (of `rally_id`, or all), each on
-- its own. `wait` is waitHttpGet (the player sees the waiting dialog and may
-- retry; Back there stops the sending) or coHttpGet (silently). Returns true
-- when none of them is left, and the list of those stored now. Runs inside a
-- worker.
function send_kept_results(rally_id, wait)
  local me = coroutine.running()
  wait_behind(function()
    return kept_sender.co
  end)
  kept_sender.co = me
  local kept, unread = kept_results(rally_id)
  -- A kept file that could not be read now may be one of these.
  local all_sent, stored = unread == 0, {}
  for _, k in ipairs(kept) do
    local done, stat = send_kept_result(k, wait)
    if done then
      stored[#stored + 1] = k
      stored_log[#stored_log + 1] = { rally = k.rally, stage = k.stage, player = k.player }
      all_sent = all_sent and not k.left
    else
      all_sent = false
      if stat == -2 then
        break
      end
    end
  end
  kept_sender.co = nil
  return all_sent, stored
end

-- After a login: what the last session of this player could not send goes
-- first. The folder is read by the worker at its next step, not inside the
-- login's draw.
function send_kept_results_later()
  if session_player() ~= nil then
    createworker(function()
      worker_pause()
      send_kept_results(nil, coHttpGet)
    end)
  end
end

---------------------------------------------------------------------------
-- The kept-times view
---------------------------------------------------------------------------

-- What the logged-in player may act on: their own kept results and those
-- whose driver is not known (files of an earlier version), marked so.
local function visible_kept()
  local player = session_player()
  local out = {}
  if player == nil then
    return out
  end
  for _, k in ipairs(all_kept_results()) do
    if k.player == player or k.player == "" then
      out[#out + 1] = k
    end
  end
  return out
end

local function kept_row(k)
  local t = tonumber(k.record.time3)
  local at = tonumber(k.record.kept_at)
  return {
    cell(k.record.rally_name or ("#" .. cell(k.record.rally_id))), cell(k.record.stage_no),
    t and timestr(t) or "", at and os.date("%m-%d %H:%M", at) or "",
    k.player == "" and "driver unknown" or cell(k.record.word),
  }
end

local KEPT_ACTIONS = { send = "Send now", discard = "Discard" }

kept_gui = gui:create({
  title = "Kept Times",
  extent = center_extent(600, 49, 16),
  controls = {
    { type = "multilist", name = "list", rows = 10, top = 63 },
    { txt = "Send now", name = "send" },
    { txt = "Discard", name = "discard" },
    { txt = "", name = "text", enabled = false, skip = true },
    { txt = "Back", sel = function()
      gui_stack:pop_mute()
      return true
    end },
  },
})

function kept_gui:escape()
  gui_stack:pop_mute()
end

-- Asking once: the entry's text becomes the question until it is chosen
-- again or the selection moves.
local function confirm(dlg, what, question)
  if rawget(dlg, "asked") == what then
    rawset(dlg, "asked", nil)
    return true
  end
  rawset(dlg, "asked", what)
  dlg.controls:rind("text").txt = question
  return false
end

function kept_gui:refresh(text)
  local list = self.controls:rind("list")
  local kept = visible_kept()
  local rows = {}
  for i, k in ipairs(kept) do
    rows[i] = kept_row(k)
  end
  list.header = { "Rally", "Stage", "Time", "Kept", "Service" }
  list.cols = { 0, 200, 250, 340, 430 }
  list.list, list.kept = rows, kept
  if list.selind == nil or list.selind > #rows or list.selind < 1 then
    list.selind, list.ind = 1, 1
  end
  rawset(self, "asked", nil)
  -- Without a kept time there is nothing to act on: no header, no actions,
  -- a line that says so.
  local none = #rows == 0
  if none then
    list.header = {}
  end
  for name, label in pairs(KEPT_ACTIONS) do
    local c = self.controls:rind(name)
    c.txt, c.skip = none and "" or label, none
  end
  local f = self.controls[self.selind]
  if none and f ~= nil and f.skip then
    f.bsel = false
    self.selind = #self.controls
    self.controls[self.selind].bsel = true
  end
  if session_player() == nil then
    text = "Log in to see your kept times."
  elseif none then
    text = text and text .. " No kept times." or "No kept times."
  end
  self.controls:rind("text").txt = text or ""
end

function kept_gui:onenter()
  self:refresh()
end

local function selected(dlg)
  local list = dlg.controls:rind("list")
  return list.kept and list.kept[list.selind]
end

kept_gui.controls:rind("list").updown = function(list, dlg, up, down)
  listbox.updown(list, dlg, up, down)
  rawset(dlg, "asked", nil)
  dlg.controls:rind("text").txt = ""
  return true
end

-- A time whose driver is not known is sent only once the player said it is
-- theirs: it then becomes theirs, and is sent in their session.
kept_gui.controls:rind("send").sel = function(ctrl, dlg)
  local k = selected(dlg)
  if k == nil or session_player() == nil then
    return true
  end
  if k.player == "" then
    if not confirm(dlg, "send", "Your own time? Select Send now again to send it as yours.") then
      return true
    end
    k.record.player = session_player()
    local path = kept_path(k.record.rally_id, k.record.stage_no, k.record.player)
    if not write_kept(path, k.record) then
      dlg:refresh("Could not be taken over.")
      return true
    end
    forget_result(k.path)
    k = entry_of(path, k.record)
  end
  start_worker_once(dlg, function()
    local done, stat, lines = send_kept_result(k, waitHttpGet)
    if done then
      dlg:refresh("Stored.")
    else
      outbox_news()
      dlg:refresh("Not stored: " .. cell(type(lines) == "table" and lines[1] or ""))
    end
  end)
  return true
end

kept_gui.controls:rind("discard").sel = function(ctrl, dlg)
  local k = selected(dlg)
  if k == nil then
    return true
  end
  if confirm(dlg, "discard", "The time is lost for good. Select Discard again to drop it.") then
    forget_result(k.path)
    dlg:refresh("Discarded.")
  end
  return true
end
