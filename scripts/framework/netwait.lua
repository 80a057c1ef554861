-- Waiting for the service without blocking the game: the polled request
-- object `net`, coroutine waits, the "Communicating" dialog with its retry
-- prompt, and the checkpoint reply shown as on-screen messages.

-- A reply body as its non-empty lines; CR and LF both end a line.
local function reply_lines(body)
  local lines = {}
  for line in string.gmatch(body or "", "[^\r\n]+") do
    lines[#lines + 1] = line
  end
  return lines
end

---------------------------------------------------------------------------
-- The polled request object
---------------------------------------------------------------------------

net = { status = 0, receivetext = {} }

function net:get(path)
  local id = send_get(path)
  self.status = NET_PENDING
  return id
end

function net:receive(id)
  self.receivetext = reply_lines(receive(id))
end

-- 1 exactly once, when the request has just finished; afterwards the final
-- status, so a dialog polling in draw sees the outcome only once.
function net:check_result(id)
  if self.status < NET_PENDING then
    return self.status
  end
  local s = get_status(id)
  if s >= NET_PENDING then
    return 0
  end
  if s == NET_DONE then
    self:receive(id)
  else
    self.receivetext[1] = "Networking error"
  end
  self.status = s
  return 1
end

function net:check_status()
  return self.status
end

function net:get_result()
  return self.receivetext
end

function net:flush_result()
  self.receivetext = {}
end

---------------------------------------------------------------------------
-- Coroutine waits
---------------------------------------------------------------------------

local function wait_for(path)
  local id = send_get(path)
  while get_status(id) >= NET_PENDING do
    coroutine.yield()
  end
  return id
end

-- What the player reads of a failed transfer: nothing came (no connection,
-- no reply), or the service answered with an error instead of its reply.
local NOT_REACHED = "Service not reached."
local ERROR_REPLY = "The service replied with an error."
local REFUSED = "Refused by the service."

-- Whether a failed request's first line is about the transfer, not the
-- service's own word on the request.
function transfer_failure(line)
  return line == NOT_REACHED or line == ERROR_REPLY
end

-- A refusal ("0 message") counts as a failure carrying the service's message,
-- or a word of its own when the service gave none.
function coHttpGet(path)
  local id = wait_for(path)
  local stat = get_status(id)
  local body = receive(id)
  local lines = reply_lines(body)
  if stat == NET_ERROR then
    lines[1] = (body == nil or body == "") and NOT_REACHED or ERROR_REPLY
  elseif lines[1] ~= nil and string.sub(lines[1], 1, 1) == "0" then
    stat = NET_ERROR
    lines[1] = string.sub(lines[1], 3)
    if not string.find(lines[1], "%S") then
      lines[1] = REFUSED
    end
  end
  return stat, lines
end

-- The body passes unsplit and unchecked: packages are binary.
function coDownload(path)
  local id = wait_for(path)
  return get_status(id), receive(id)
end

---------------------------------------------------------------------------
-- The waiting dialog
---------------------------------------------------------------------------

local WAITING = "Waiting"
local DOT_SECONDS = 0.1
local MAX_WAIT_TEXT = 27

local function choose_retry(ctrl)
  netwait2_gui.result = 2
  return true
end

local function choose_back(ctrl)
  netwait2_gui.result = -2
  return true
end

netwait2_gui = gui:create({
  title = "Communicating",
  extent = center_extent(300, 150, 3),
  controls = {
    { txt = WAITING },
    { txt = "Back", sel = choose_back },
  },
  result = 1,
  accum = 0,
})

-- Every showing starts on its first line, the one that becomes "Retry?": a
-- Back chosen at an earlier prompt must not be where a quick Enter lands.
function netwait2_gui:onenter()
  local c = self.controls[1]
  c.txt = WAITING
  c.sel = nil
  self.result = 1
  for _, other in ipairs(self.controls) do
    other.bsel = false
  end
  self.selind = 1
  c.bsel = true
end

function netwait2_gui:tick(dt)
  local c = self.controls[1]
  if self.result == 1 then
    self.accum = self.accum + dt
    if self.accum > DOT_SECONDS then
      c.txt = c.txt .. "."
      if string.len(c.txt) > MAX_WAIT_TEXT then
        c.txt = WAITING
      end
      self.accum = self.accum - DOT_SECONDS
    end
  elseif self.result == -1 then
    if self.err ~= nil then
      c.txt = self.err .. " Retry?"
    else
      c.txt = NOT_REACHED .. " Retry?"
    end
    c.sel = choose_retry
  elseif self.result == 2 then
    c.sel = nil
    c.txt = WAITING
    self.result = 1
    self.accum = 0
  end
end

-- At the retry prompt (-1) it waits for the player; otherwise for a reply.
function netwait2_gui:waits_on_network()
  return self.result ~= -1
end

-- Sends the request until it succeeds or the player leaves the retry prompt
-- with Back (-2); `err_of` (reply, path) is the message shown for a failed
-- attempt. After Back the dialog below keeps that message on its error line:
-- the player is told why nothing happened.
local function wait_with_prompt(attempt, err_of, path)
  local dlg = netwait2_gui
  gui_stack:push(dlg)
  local stat, reply = NET_ERROR, nil
  local err
  while stat == NET_ERROR do
    stat, reply = attempt(path)
    if stat == NET_ERROR then
      err = err_of(reply, path)
      dlg.err = err
      dlg.result = -1
      wait_for_player(function()
        return dlg.result == -1
      end)
      if dlg.result == -2 then
        stat = -2
      end
    end
  end
  gui_stack:pop_mute()
  if stat == -2 then
    tell_player(err, true)
  end
  return stat, reply
end

local function first_line(lines)
  return lines[1]
end

-- The prompt's line holds the message and " Retry?" within the dialog's width;
-- a file name too long for it is cut (the log has the whole path).
local PROMPT_WIDTH = netwait2_gui.extent[3] - netwait2_gui.extent[1]

local function download_error(body, path)
  local head = (body == nil or body == "") and "Service not reached: " or "Download failed: "
  local name = string.match(tostring(path), "([^/\\]*)$")
  if name == "" then
    name = tostring(path)
  end
  local shown = head .. name
  if stringtrimlen(shown .. " Retry?", PROMPT_WIDTH) ~= shown .. " Retry?" then
    shown = stringtrimlen(shown, PROMPT_WIDTH - 45)
  end
  return shown
end

function waitHttpGet(path)
  return wait_with_prompt(coHttpGet, first_line, path)
end

-- Once the player gave up a download with Back, the worker's later downloads
-- (the other packages of the same start) fail at once: one Back gives up the
-- whole start, not one package of it.
local gave_up_downloads = setmetatable({}, { __mode = "k" })

-- Whether the running worker's player gave up one of its downloads: a start
-- then goes no further.
function gave_up_download()
  local me = coroutine.running()
  return me ~= nil and gave_up_downloads[me] == true
end

function waitDownload(path)
  local me = coroutine.running()
  if me ~= nil and gave_up_downloads[me] then
    return -2, nil
  end
  local stat, body = wait_with_prompt(coDownload, download_error, path)
  if stat == -2 and me ~= nil then
    gave_up_downloads[me] = true
  end
  return stat, body
end

---------------------------------------------------------------------------
-- Checkpoint replies
---------------------------------------------------------------------------

local CP_X, CP_Y, CP_LINE = 30, 300, 15
-- Lines below the 480-pixel screen are never seen, and every queued message
-- is drawn each frame of the stage: a reply of thousands of lines would cost
-- the game seconds per frame.
local CP_LINES = math.floor((480 - CP_Y) / CP_LINE)

function getCPres(path)
  local stat, lines = coHttpGet(path)
  if stat ~= NET_DONE then
    return
  end
  local seconds = tonumber(global and global.settings and global.settings.splits
    and global.settings.splits.time) or 0
  local k = 1
  while lines[k] ~= nil and k <= CP_LINES do
    addmultimsg(lines[k], seconds, CP_X, CP_Y + (k - 1) * CP_LINE, IGame.FONT_SMALL, 1, 1, 1, 0.85)
    k = k + 1
  end
end
