-- The script end of the host bridge: the globals the plug-in calls for every
-- host event, the workers (coroutines stepped once per menu draw and once per
-- stage frame) and the reporting of script errors.

IGame = {}

buildver = { maj = 0, min = 40, build = 1460 }

-- The error line at the bottom of the menu page; the dialog stack clears it
-- whenever the dialog changes.
_error_str = ""
-- Backspace and Escape reach the script twice: through the window hook
-- (_BACK, _ESCAPE) and as the character of the next front-end event.
_speckey = false

local CREDIT = "Online rallies for RBR"

---------------------------------------------------------------------------
-- Stacks
---------------------------------------------------------------------------

Stack = {}
Stack_mt = { __index = Stack }

function Stack:new()
  return setmetatable({ top = 0 }, Stack_mt)
end

function Stack:push(v)
  self.top = self.top + 1
  self[self.top] = v
end

function Stack:pop()
  if self.top > 0 then
    self[self.top] = nil
    self.top = self.top - 1
  end
end

function Stack:gettop()
  return self[self.top]
end

---------------------------------------------------------------------------
-- Workers
---------------------------------------------------------------------------

-- One entry of "grndata\error.log": the date, ">" and the text. A log that
-- cannot be opened loses the entry; nothing else depends on it.
function log_error(text)
  local f = io.open("grndata\\error.log", "a")
  if f then
    f:write(os.date(), ">", text, "\n")
    f:close()
  end
end

coStack = Stack:new()

-- A worker's error ends that worker only and is not shown: the page stays as
-- it is. It is logged with the worker's traceback, so a failed download or
-- install can be found afterwards.
--
-- When the resume began (steady_ms): a worker's budget of the game's thread
-- in one host call counts from it (worker_pause_if_due). A worker resumed
-- by another gets its own and hands the other's back.
local resumed_at = 0

local function resume_worker(co, ...)
  local outer = resumed_at
  resumed_at = steady_ms()
  local resumed, err = coroutine.resume(co, ...)
  resumed_at = outer
  if not resumed then
    log_error(debug.traceback(co, tostring(err)))
  end
end

-- The worker runs at once up to its first yield; returns it, so a caller can
-- tell whether it is still at work.
function createworker(f, ...)
  local co = coroutine.create(f)
  resume_worker(co, ...)
  coStack:push(co)
  return co
end

-- Gives the frame back between the heavy steps of a worker (digests, copies,
-- archives), so that no single host call carries them all; outside a worker
-- it does nothing.
function worker_pause()
  if coroutine.running() ~= nil then
    coroutine.yield()
  end
end

-- The game's thread a worker may take in one host call before
-- worker_pause_if_due gives the frame back: a quarter of a 60 fps frame.
local BUDGET_MS = 4

-- Gives the frame back only when this worker has taken the game's thread for
-- longer than its budget since it was resumed. Between the steps of a start,
-- whose file work runs as jobs and yields anyway: a pause there that always
-- gave the frame back cost the start a whole frame for every step, at 60 fps
-- about as long as the steps themselves. Outside a worker it does nothing.
function worker_pause_if_due()
  if coroutine.running() ~= nil and steady_ms() - resumed_at >= BUDGET_MS then
    coroutine.yield()
  end
end

-- A file job's result: at once outside a worker; inside one the job runs on
-- the plug-in's file-job thread while the worker gives frames back, so that
-- no host call carries a large file (a player's track files are tens of MB).
-- A job that could not be queued is done here and now.
local function in_worker(job_of, work, ...)
  local job = coroutine.running() ~= nil and job_of(...)
  if not job then
    return work(...)
  end
  local result, detail = job:done()
  while result == nil do
    coroutine.yield()
    result, detail = job:done()
  end
  return result, detail
end

-- The file functions scripts call keep their names, arguments and results;
-- inside a worker each is a file job. replace_file stays as it is: one
-- rename moves no data, and it is called inside pcall (the settings, the
-- setups), across which Lua 5.1 cannot yield.
local direct = {
  copy_dir = copy_dir,
  deltree = deltree,
  CopyFile = CopyFile,
  zip_dir = zip_dir,
  unzip = unzip,
}

function copy_dir(...)
  return in_worker(copy_dir_job, direct.copy_dir, ...)
end

function deltree(...)
  return in_worker(deltree_job, direct.deltree, ...)
end

function CopyFile(...)
  return in_worker(CopyFile_job, direct.CopyFile, ...)
end

function zip_dir(...)
  return in_worker(zip_dir_job, direct.zip_dir, ...)
end

function unzip(...)
  return in_worker(unzip_job, direct.unzip, ...)
end

-- One digest over the files folder .. name, in the order of `names`; a
-- missing file is left out, so the digest cannot match. The shared
-- accumulator (hash_begin ... hash_end) is not used inside a worker: the job
-- has its own, so another worker's digest between two frames cannot mix in.
local function digest_here(folder, names)
  hash_begin()
  for _, name in ipairs(names) do
    hash_addfile(folder .. name)
  end
  return hash_end()
end

function digest_files(folder, names)
  return in_worker(hash_files_job, digest_here, folder, names)
end

-- A chain's steps done here and now, as file_chain_job does them on the
-- thread: each gives its direct function's results and whether the chain
-- stops after it.
local function clear_files_here(folder)
  local names = listfiles(folder .. "\\*.*")
  if names == nil then
    return { false }, true
  end
  for _, name in ipairs(names) do
    local path = folder .. "\\" .. name
    if is_file(path) and DeleteFile(path) ~= 1 then
      return { false, path }, true
    end
  end
  return { true }, false
end

local chain_step_here = {
  hash = function(op)
    local digest = digest_here(op[2], op[3])
    return { digest }, op[4] ~= nil and digest ~= op[4]
  end,
  copy_dir = function(op)
    local copied, failed = direct.copy_dir(op[2], op[3])
    return { copied, failed }, copied ~= true
  end,
  unzip = function(op)
    local result, refusal = direct.unzip(op[2], op[3], op[4])
    return { result, refusal }, result ~= 0
  end,
  zip_dir = function(op)
    local packed = direct.zip_dir(op[2], op[3], op[4])
    return { packed }, packed ~= true
  end,
  deltree = function(op)
    direct.deltree(op[2])
    return { true }, false
  end,
  CopyFile = function(op)
    local copied = direct.CopyFile(op[2], op[3], op[4])
    return { copied }, copied ~= 1
  end,
  delete_file = function(op)
    remove_RO(op[2])
    local deleted = DeleteFile(op[2])
    return { deleted }, deleted ~= 1
  end,
  clear_files = function(op)
    return clear_files_here(op[2])
  end,
}

-- A dependent sequence of file steps handed over at once (file_chain_job's
-- steps: { kind, arguments..., go_on = true when a failure does not end the
-- chain }): a worker waits for the whole chain once instead of a frame after
-- each step, since the thread goes from one step to the next by itself. The
-- results of the steps that ran, each a table of what its function returns;
-- the chain stops after the first step that failed. A step of "unzip" with
-- `logged` set logs a refusal, as unpack_archive does.
function file_chain(steps)
  local results
  local job = coroutine.running() ~= nil and file_chain_job(steps)
  if job then
    results = job:done()
    while results == nil do
      coroutine.yield()
      results = job:done()
    end
  else
    results = {}
    for i, op in ipairs(steps) do
      local result, failed = chain_step_here[op[1]](op)
      results[i] = result
      if failed and not op.go_on then
        break
      end
    end
  end
  for i, op in ipairs(steps) do
    local r = results[i]
    if op[1] == "unzip" and op.logged and r and r[2] ~= nil then
      log_error(tostring(op[2]) .. ": not unpacked: " .. tostring(r[2]))
    end
  end
  return results
end

-- Removals nobody waits for (old forms of the game's files once replaced):
-- inside a worker handed to the thread and left there; whatever is handed
-- over next runs after them (the jobs run in their order), and a start waits
-- for them as for every job (StartStage). The handles are kept until their
-- jobs are over: collecting one would cancel it. Outside a worker, here and
-- now.
local removals = {}

function remove_later(steps)
  local job = coroutine.running() ~= nil and #steps > 0 and file_chain_job(steps)
  if not job then
    file_chain(steps)
    return
  end
  for i = #removals, 1, -1 do
    if removals[i]:done() ~= nil then
      table.remove(removals, i)
    end
  end
  removals[#removals + 1] = job
end

-- Inside a worker: gives frames back until the removals handed over are
-- over. A worker taking the game's files waits for them first: it would look
-- at the same paths (an old form still there) while the thread deletes them,
-- and on Windows a file being deleted by another is still there, and cannot
-- be deleted, for a moment.
local function wait_for_removals()
  while true do
    for i = #removals, 1, -1 do
      if removals[i]:done() ~= nil then
        table.remove(removals, i)
      end
    end
    if #removals == 0 then
      return
    end
    coroutine.yield()
  end
end

-- zip_dir and unzip as workers should call them: packing the host's physics
-- or unpacking a package takes longer than a frame.
function pack_folder(base, sub, archive)
  return zip_dir(base, sub, archive)
end

-- A downloaded package unpacks only below its entry folder, within the
-- package bounds; one that breaks them writes nothing, and what was wrong
-- with it goes to the log. 0 when it unpacked whole. `prepare_only`: the
-- folder stays as it is and its new form is left beside it
-- ("<folder>.grnnew"), for a change of the host's files to move in.
function unpack_archive(archive, overwrite, entry_folder, prepare_only)
  local result, refusal = unzip(archive, overwrite, entry_folder, prepare_only)
  if refusal ~= nil then
    log_error(archive .. ": not unpacked: " .. tostring(refusal))
  end
  return result
end

-- The host is never handed a stage while a file job is at work: every start
-- waits in its worker until the thread is idle (another worker's check may
-- still be reading or unpacking).
local hand_stage = StartStage

function StartStage(...)
  if coroutine.running() ~= nil then
    while not file_jobs_idle() do
      coroutine.yield()
    end
  end
  return hand_stage(...)
end

-- The game's files (the physics archive, the car list, the packages and
-- their folders) are rewritten through fixed temporary names and folders, so
-- two workers at them at once would pack, unpack or rename each other's half
-- work. A worker runs `f` only while no other live worker does; the others
-- give frames back until it is done. Nested calls of the holder go straight
-- through. A holder that died of an error no longer holds: a worker's error
-- ends the coroutine, and Lua 5.1 cannot yield across a pcall to clean up.
-- Outside a worker `f` runs at once: a host call cannot interleave with
-- itself, and nothing calls the blocking forms while workers run.
local game_files_holder = setmetatable({}, { __mode = "v" })

local function release_game_files(...)
  game_files_holder.co = nil
  return ...
end

-- Workers parked on the player (a retry prompt): alive, but not at work.
-- A worker waiting behind another for something only one may hold is at work
-- exactly when the holder is.
local waiting_on_player = setmetatable({}, { __mode = "k" })
local waiting_behind = setmetatable({}, { __mode = "k" })

-- Inside a worker: gives frames back while `holder` () names another live
-- worker.
function wait_behind(holder)
  local me = coroutine.running()
  while true do
    local h = holder()
    if h == nil or h == me or coroutine.status(h) == "dead" then
      break
    end
    waiting_behind[me] = h
    coroutine.yield()
  end
  -- Outside a worker (the main thread) there is nobody to wait behind.
  if me ~= nil then
    waiting_behind[me] = nil
  end
end

-- Whether `co` waits for the player, itself or through the workers it waits
-- behind (a chain is short; the bound only guards against a cycle).
local function waits_on_player(co)
  for _ = 1, 32 do
    if co == nil or coroutine.status(co) == "dead" then
      return false
    end
    if waiting_on_player[co] then
      return true
    end
    co = waiting_behind[co]
  end
  return false
end

function with_game_files(f, ...)
  local me = coroutine.running()
  if me == nil or game_files_holder.co == me then
    return f(...)
  end
  wait_behind(function()
    return game_files_holder.co
  end)
  game_files_holder.co = me
  wait_for_removals()
  return release_game_files(f(...))
end

-- A stage start prepares over many frames, and it belongs to the dialog
-- that asked: `f` (dlg, ticket) runs as a worker unless a start of `dlg` is
-- still at work (a second "Start" starts nothing), and it may hand the stage
-- to the host only while `start_wanted` (dlg, ticket) holds: the dialog is
-- current and the start was not cancelled by leaving it meanwhile.
function start_worker_once(dlg, f)
  if starting(dlg) then
    return
  end
  local ticket = {}
  rawset(dlg, "start_ticket", ticket)
  -- The dialog knows its worker before the worker's first steps, which run
  -- inside this call and may already say what they do (start_progress).
  local co = coroutine.create(f)
  rawset(dlg, "start_worker", co)
  resume_worker(co, dlg, ticket)
  coStack:push(co)
end

function starting(dlg)
  local running = rawget(dlg, "start_worker")
  return running ~= nil and coroutine.status(running) ~= "dead" and rawget(dlg, "start_ticket") ~= nil
end

function start_wanted(dlg, ticket)
  return ticket ~= nil and rawget(dlg, "start_ticket") == ticket and gui_stack.curr == dlg
end

-- While a start is prepared its dialog keeps what the player chose: the
-- focus moves, but no entry changes or opens another dialog, except those
-- named in `leaves` (Exit, Back), which leave the dialog and so cancel the
-- start; Escape cancels it too where it leaves the dialog. The preparation
-- itself runs to its end, so the game's files are never left half rewritten.
function hold_while_starting(dlg, leaves)
  local names = {}
  for _, n in ipairs(leaves) do
    names[n] = true
  end
  local sel, leftright, key, escape = dlg.sel, dlg.leftright, dlg.key, dlg.escape
  local function cancel_if_left(self)
    if gui_stack.curr ~= self then
      rawset(self, "start_ticket", nil)
    end
  end
  dlg.sel = function(self, ...)
    if starting(self) then
      local c = self.controls[self.selind]
      if type(c) ~= "table" or not (names[c.name] or names[c.txt]) then
        return true
      end
      local r = sel(self, ...)
      cancel_if_left(self)
      return r
    end
    return sel(self, ...)
  end
  dlg.leftright = function(self, ...)
    if starting(self) then
      return true
    end
    return leftright(self, ...)
  end
  dlg.key = function(self, ...)
    if starting(self) then
      return true
    end
    return key(self, ...)
  end
  dlg.escape = function(self, ...)
    local was = starting(self)
    local r = escape(self, ...)
    if was then
      cancel_if_left(self)
    end
    return r
  end
end

-- A control's state that takes reading the game's files (a car's digests,
-- which may first unpack its package) is found by a worker over the next
-- frames, never inside the key press that asked, and in turn with the
-- installs that rewrite those files. The control stays disabled until the
-- answer; of several checks asked for one control only the last answers it
-- (the player may step on before an earlier one is done). `check` () runs in
-- the worker; `answer` gets what it returned.
local asked_of = setmetatable({}, { __mode = "k" })

function check_later(ctrl, check, answer)
  ctrl:enable(false)
  local co
  co = createworker(function()
    worker_pause() -- createworker runs up to here inside the caller
    local a, b = with_game_files(check)
    if asked_of[ctrl] == co then
      asked_of[ctrl] = nil
      answer(a, b)
    end
  end)
  asked_of[ctrl] = co
end


-- Inside a worker: gives frames back while `still` () holds, the worker
-- waiting for the player's choice rather than for work of its own.
function wait_for_player(still)
  local me = coroutine.running()
  waiting_on_player[me] = true
  while still() do
    coroutine.yield()
  end
  waiting_on_player[me] = nil
end

-- Where a suspended worker stands: its innermost script frames.
local function worker_place(co)
  local places = {}
  for place in string.gmatch(debug.traceback(co, "", 0), "([%w_%-%./\\]+%.lua:%d+)") do
    places[#places + 1] = place
    if #places == 3 then
      break
    end
  end
  return #places > 0 and table.concat(places, " < ") or "(no script frame)"
end

-- What the plug-in's scripts are still at, one line each, for a test host
-- that waits until the plug-in is idle rather than for a guessed time: every
-- live worker that is not waiting for the player (with where it stands), the
-- dialogs whose start is being prepared (and not parked at a prompt), the
-- dialogs waiting on the network.
-- The empty text when there is none. The host adds its transfers.
function busy_report()
  local lines = {}
  for i = 1, coStack.top do
    local co = coStack[i]
    if type(co) == "thread" and coroutine.status(co) ~= "dead" and not waits_on_player(co) then
      lines[#lines + 1] = "a worker at " .. worker_place(co)
    end
  end
  local s = gui_stack
  if type(s) == "table" then
    local shown = { s.curr }
    for i = (s.ind or 0) - 1, 0, -1 do
      shown[#shown + 1] = s.cache[i]
    end
    for _, d in ipairs(shown) do
      if type(d) == "table" then
        local title = tostring(rawget(d, "title"))
        if starting(d) and not waits_on_player(rawget(d, "start_worker")) then
          lines[#lines + 1] = "a start of \"" .. title .. "\" being prepared"
        end
        local waits = rawget(d, "waits_on_network")
        if type(waits) == "function" and waits(d) then
          lines[#lines + 1] = "the dialog \"" .. title .. "\" waiting on the network"
        end
      end
    end
  end
  return table.concat(lines, "\n")
end

-- Every live worker advances once. Afterwards a dead worker on top is dropped,
-- one per call; a dead worker below a live one waits until it is on top.
function stepworkers()
  local i = 1
  local co = coStack[1]
  while co ~= nil do
    if type(co) == "thread" and coroutine.status(co) ~= "dead" then
      resume_worker(co)
    end
    i = i + 1
    co = coStack[i]
  end
  local top = coStack:gettop()
  if type(top) == "thread" and coroutine.status(top) == "dead" then
    coStack:pop()
  end
end

---------------------------------------------------------------------------
-- Host events, delivered to the current dialog
---------------------------------------------------------------------------

-- The method is looked up at the moment of the call; a dialog without it
-- simply does not take the event.
local function call_on(g, name, ...)
  if g ~= nil then
    local method = g[name]
    -- Data under an event's name is no method: the waiting dialog keeps its
    -- outcome in `result`, and a stage result may arrive while it shows.
    if type(method) == "function" then
      return method(g, ...)
    end
  end
end

local function current()
  return gui_stack and gui_stack.curr
end

local function dispatch(name, ...)
  return call_on(current(), name, ...)
end

local function game_set()
  return type(IGame) == "userdata"
end

function _SETGAME(iface)
  IGame = iface
end

function _FRONTEND_EVENT(key, bUp, bDown, bLeft, bRight, bSelect)
  local g = current()
  -- The host's characters are signed: the code page's letters from 128 on
  -- arrive negative, and the controls take them as the bytes they are.
  if key < 0 then
    key = key + 256
  end
  if key ~= 0 and _speckey then
    _speckey = false -- the character of a Backspace or Escape already delivered
  elseif key > 29 or key == 8 then
    call_on(g, "key", key)
  end
  if bUp or bDown then
    call_on(g, "updown", bUp, bDown)
  end
  if bLeft or bRight then
    call_on(g, "leftright", bLeft, bRight)
  end
  if bSelect then
    call_on(g, "sel")
  end
end

function _DRAW_FRONTEND()
  if game_set() then
    IGame:SetColor(0, 0, 0, 0.4)
    IGame:DrawFlatBox(0, 0, 640, 480)
    IGame:SetFont(IGame.FONT_SMALL)
    IGame:SetMenuColor(IGame.MENU_TEXT)
    IGame:WriteText(10, 465, "Gravelrunner v" .. buildver.maj .. "." .. buildver.min .. "." .. buildver.build)
    IGame:DrawBox(1098, 495, 463)
    IGame:WriteText(510, 465, CREDIT)
    IGame:WriteText(10, 447, _error_str)
  end
  stepworkers()
  dispatch("draw")
end

function _TICK_FRONTEND(dt)
  dispatch("tick", dt)
end

function _STAGE_STARTED(iMap, player, bFalseStart)
  dispatch("start", iMap, player, bFalseStart)
end

function _HANDLE_RESULT(cp1, cp2, finish, player)
  dispatch("result", cp1, cp2, finish, player)
end

function _CHECKPOINT(cptime, id, player)
  dispatch("checkpoint", cptime, id, player)
end

function _DO_FRAME()
  stepworkers()
  dispatch("frame")
end

function _BACK()
  _speckey = true
  dispatch("backspace")
end

function _ESCAPE()
  _speckey = true
  dispatch("escape")
end

---------------------------------------------------------------------------
-- Script errors
---------------------------------------------------------------------------

-- Where a script error was raised ("features/settings.lua:82: ") is for the
-- log; the player reads the message alone. A message passed on by a caller
-- may carry several such prefixes, at its start or after the caller's words.
function player_message(msg)
  msg = string.gsub(tostring(msg), '%[string "[^"]*"%]:%d+: ', "")
  msg = string.gsub(msg, "[%w_%-%./\\]+%.lua:%d+: ", "")
  return msg
end

-- What the player should know that is no script error (a name Windows
-- refuses, a download that failed): shown on the error line and, when it is
-- worth finding afterwards, logged.
function tell_player(msg, logged)
  _error_str = msg
  if logged then
    log_error(msg)
  end
end

-- The message handler of every host call. The error is shown before it is
-- logged, so a log that cannot be written (no "grndata" folder yet) still
-- leaves the player the message on screen. The log keeps where it was raised
-- and how the script got there.
function _ALERT(msg)
  msg = tostring(msg)
  _error_str = player_message(msg)
  log_error(debug.traceback(msg, 2))
end
