-- Host event handlers, workers and error reporting, driven through the plug-in
-- object as the host drives it.

-- A dialog that records the events it receives.
local function recorder()
  local d = { seen = {} }
  local function rec(name)
    return function(self, ...)
      local args = { name }
      for i = 1, select("#", ...) do
        args[#args + 1] = tostring((select(i, ...)))
      end
      self.seen[#self.seen + 1] = table.concat(args, " ")
    end
  end
  for _, name in ipairs({ "key", "updown", "leftright", "sel", "backspace", "escape", "draw", "tick",
                          "start", "checkpoint", "result", "frame" }) do
    d[name] = rec(name)
  end
  gui_stack.curr = d
  return d
end

test("the version text and the page frame are drawn every menu frame", function()
  gui_stack.curr = {} -- the frame alone, without the main menu
  eq(draw_frame(), {
    "SetColor 0 0 0 0.4",
    "DrawFlatBox 0 0 640 480",
    "SetFont 0",
    "SetMenuColor 3",
    "WriteText 10 465 Gravelrunner v0.40.1460",
    "DrawBox 1098 495 463",
    "WriteText 510 465 " .. "Online rallies for RBR",
    "WriteText 10 447 ",
  })
end)

test("host events reach the current dialog with their arguments", function()
  local d = recorder()
  local cases = {
    { function() testhost.tick(0.5) end, "tick 0.5" },
    { function() testhost.start(12, "Colin", true) end, "start 12 Colin true" },
    { function() testhost.checkpoint(30.5, 1, "Colin") end, "checkpoint 30.5 1 Colin" },
    { function() testhost.result(30.5, 61.25, 95.5, "Colin") end, "result 30.5 61.25 95.5 Colin" },
    { function() testhost.frame() end, "frame" },
    { function() testhost.draw() end, "draw" },
    { function() testhost.back() end, "backspace" },
    { function() testhost.escape() end, "escape" },
  }
  for _, c in ipairs(cases) do
    d.seen = {}
    c[1]()
    eq(d.seen, { c[2] })
  end
end)

test("one front-end event delivers the key, then the navigation flags", function()
  local d = recorder()
  testhost.event(97, true, false, true, false, true)
  eq(d.seen, { "key 97", "updown true false", "leftright true false", "sel" })
end)

-- The host's characters are signed: a code-page letter (200, "\200") arrives
-- as -56 and reaches the dialog as the byte it is.
test("codes 1 to 29 other than Backspace never reach key; negative codes arrive as their byte", function()
  local d = recorder()
  for code = -128, 127 do
    type_char(code)
  end
  local keys = {}
  for _, s in ipairs(d.seen) do
    keys[#keys + 1] = tonumber(string.match(s, "^key (%-?%d+)$"))
  end
  local expected = {}
  for code = 128, 255 do
    expected[#expected + 1] = code
  end
  expected[#expected + 1] = 8
  for code = 30, 127 do
    expected[#expected + 1] = code
  end
  eq(keys, expected)
end)

test("the character of a Backspace or Escape from the window hook is swallowed once", function()
  local d = recorder()
  testhost.escape()
  eq(_speckey, true)
  d.seen = {}
  testhost.event(27, false, true, false, false, false)
  eq(d.seen, { "updown false true" }, "no key, but the navigation of the same event")
  eq(_speckey, false)
  type_char(97)
  eq(d.seen[#d.seen], "key 97")
  testhost.back()
  d.seen = {}
  testhost.event(0, true, false, false, false, false)
  eq(_speckey, true, "an event without a character leaves the flag")
  type_char(8)
  eq(d.seen, { "updown true false" })
end)

test("a dialog without a method does not take that event", function()
  gui_stack.curr = { title = "bare" }
  testhost.tick(1)
  testhost.event(97, true, true, true, true, true)
  testhost.frame()
  testhost.draw()
  eq(_error_str, "")
end)

test("a dialog field that holds data is no method: the event passes it by", function()
  -- The waiting dialog keeps its outcome in `result`; a stage result may
  -- still arrive while it shows.
  gui_stack.curr = { title = "data", result = 1, start = "x", tick = {}, checkpoint = true, frame = 2 }
  testhost.result(1, 2, 3, "p")
  testhost.start(1, "p", false)
  testhost.tick(1)
  testhost.checkpoint(1, 1, "p")
  testhost.frame()
  eq(_error_str, "")
end)

-- A worker that yields `steps` times, recording each resume in `log`.
local function worker(log, name, steps)
  return function()
    for i = 1, steps do
      log[#log + 1] = name .. i
      coroutine.yield()
    end
    log[#log + 1] = name .. " done"
  end
end

test("workers advance once per menu draw and once per stage frame", function()
  local log = {}
  createworker(worker(log, "w", 3))
  eq(log, { "w1" }, "the first resume happens at once")
  testhost.draw()
  testhost.frame()
  eq(log, { "w1", "w2", "w3" })
  testhost.draw()
  eq(log[#log], "w done")
  eq(coStack.top, 0, "the finished worker was popped in the same step")
end)

test("createworker passes its arguments to the first resume", function()
  local got
  createworker(function(a, b)
    got = { a, b }
  end, "x", 2)
  eq(got, { "x", 2 })
end)

test("a worker that ends in its first resume is popped by the next step", function()
  createworker(function() end)
  eq(coStack.top, 1)
  ok(coroutine.status(coStack[1]) == "dead")
  stepworkers()
  eq(coStack.top, 0)
end)

test("a dead worker below a live one stays until everything above it is gone", function()
  local log = {}
  createworker(worker(log, "A", 1))
  createworker(worker(log, "B", 3))
  stepworkers()
  eq(coroutine.status(coStack[1]), "dead", "A ended first")
  eq(coStack.top, 2, "but stays below B")
  stepworkers()
  eq(coStack.top, 2, "still, while B runs")
  stepworkers()
  eq(log[#log], "B done")
  eq(coStack.top, 1, "B was popped in the step it ended")
  eq(coroutine.status(coStack[1]), "dead")
  stepworkers()
  eq(coStack.top, 0, "the next step pops A")
end)

test("workers at the game's files take turns; nested calls pass, a failed holder frees them", function()
  local log = {}
  local function busy(name, steps, fail)
    return function()
      with_game_files(function()
        log[#log + 1] = name .. " in"
        with_game_files(function() log[#log + 1] = name .. " nested" end)
        for _ = 1, steps do
          coroutine.yield()
        end
        if fail then
          error("failed while holding")
        end
        log[#log + 1] = name .. " out"
      end)
    end
  end
  createworker(busy("A", 2, true))
  createworker(busy("B", 1))
  createworker(busy("C", 0))
  eq(log, { "A in", "A nested" }, "B and C wait")
  with_game_files(function() log[#log + 1] = "host call" end)
  for _ = 1, 6 do
    stepworkers()
  end
  eq(log, { "A in", "A nested", "host call", "B in", "B nested", "B out", "C in", "C nested", "C out" })
  ok(string.find(read_file("grndata\\error.log") or "", "failed while holding", 1, true), "A's error logged")
end)

-- The file functions in a worker hand their work to the file-job thread and
-- wait over frames; what they return is what they return in a host call,
-- failures included. Each case runs in a host call, is undone, then runs in
-- a worker.
-- A folder that is still there after deltree is no success: with each of
-- its file calls failed in turn (a delete among them), deltree says whether
-- the folder is gone, in a host call and in a worker alike.
test("deltree says whether the folder is gone when a file call fails", function()
  local function lay_out()
    fixture_write("dst\\a.txt", "A")
    fixture_write("dst\\sub\\b.txt", "B")
  end
  lay_out()
  testhost.file_faults_off()
  eq(deltree("dst"), true, "gone")
  local calls = testhost.file_calls()
  ok(calls > 0, "deltree's file calls are counted")
  eq(deltree("dst"), true, "a missing folder is gone")
  local deletes = 0
  for _, in_worker in ipairs({ false, true }) do
    for k = 1, calls do
      lay_out()
      local result
      testhost.fail_file_call(k)
      if in_worker then
        local co = createworker(function() result = deltree("dst") end)
        while coroutine.status(co) ~= "dead" do
          testhost.draw()
        end
      else
        result = deltree("dst")
      end
      local failed = testhost.failed_file_call()
      testhost.file_faults_off()
      if failed == "delete" then
        deletes = deletes + 1
      end
      eq(result, not is_dir("dst"), (in_worker and "worker" or "host call") .. ", call " .. k .. " failed: " .. failed)
      deltree("dst")
    end
  end
  ok(deletes > 0, "a delete was among the failed calls")
end)

test("the file functions give a worker what they give a host call, over frames", function()
  fixture_write("g\\src\\a.txt", "A")
  fixture_write("g\\src\\sub\\b.txt", "B")
  local function undo()
    for _, d in ipairs({ "dst", "unpacked" }) do
      deltree(d)
    end
    for _, f in ipairs({ "c.txt", "g\\src.zip" }) do
      DeleteFile(f)
    end
  end
  local cases = {
    { "copy_dir", function() return copy_dir("g\\src", "dst") end },
    { "copy_dir of a missing folder", function() return copy_dir("g\\missing", "dst") end },
    { "copy_dir over a read-only file", function()
        fixture_write("dst\\a.txt", "old")
        testhost.set_read_only("dst\\a.txt", true)
        local r = { copy_dir("g\\src", "dst") }
        testhost.set_read_only("dst\\a.txt", false)
        return unpack(r)
      end },
    { "zip_dir and unzip", function()
        local packed = zip_dir("g", "src", "g\\src.zip")
        return packed, unzip("g\\src.zip", true, "src"), read_file("g\\src\\sub\\b.txt")
      end },
    { "unzip of a missing archive", function() return unzip("missing.zip", true) end },
    { "unzip refused by the package rules", function()
        zip_dir("g", "src", "g\\src.zip")
        return unzip("g\\src.zip", true, "other")
      end },
    { "CopyFile, then refused over the copy", function()
        return CopyFile("g\\src\\a.txt", "c.txt", 1), CopyFile("g\\src\\a.txt", "c.txt", 1)
      end },
    { "CopyFile of a missing file", function() return CopyFile("missing", "c.txt") end },
    { "deltree", function()
        copy_dir("g\\src", "dst")
        return deltree("dst"), is_dir("dst")
      end },
    { "digests", function()
        return digest_files("g\\src\\", { "a.txt", "sub\\b.txt", "missing" }), hashfile("g\\src\\a.txt"),
          hashfile("missing"), stages:get_hash(10)
      end },
  }
  for _, case in ipairs(cases) do
    local name, f = case[1], case[2]
    undo()
    local direct = { f() }
    undo()
    local from_worker, frames = nil, 0
    local co = createworker(function() from_worker = { f() } end)
    while coroutine.status(co) ~= "dead" do
      testhost.draw()
      frames = frames + 1
    end
    eq(from_worker, direct, name)
    ok(frames > 0, name .. ": the worker gave frames back")
  end
  undo()
  eq(file_work_in_call(function()
    createworker(function() copy_dir("g\\src", "dst") digest_files("dst\\", { "a.txt" }) end)
  end), 0, "no file work inside the call that started the worker")
  settle()
end)

-- A chain of file steps gives, in a worker and in a host call alike, the
-- results of the steps that ran, and stops after the first that failed
-- unless that step goes on.
test("a file chain stops after the first step that failed, unless the step goes on", function()
  fixture_write("g\\src\\a.txt", "A")
  fixture_write("g\\src\\sub\\b.txt", "B")
  local a_digest = hashfile("g\\src\\a.txt")
  local function undo()
    deltree("dst")
    DeleteFile("g\\src.zip")
  end
  local cases = {
    { "every step", {
        { "copy_dir", "g\\src", "dst" },
        { "hash", "dst\\", { "a.txt" }, a_digest },
        { "zip_dir", "g", "src", "g\\src.zip" },
      }, { { true }, { a_digest }, { true } }, true },
    { "a digest other than the expected one", {
        { "copy_dir", "g\\src", "dst" },
        { "hash", "dst\\", { "a.txt" }, "not the digest" },
        { "zip_dir", "g", "src", "g\\src.zip" },
      }, { { true }, { a_digest } }, false },
    { "a failed copy", {
        { "copy_dir", "g\\missing", "dst" },
        { "zip_dir", "g", "src", "g\\src.zip" },
      }, nil, false },
    { "a failed step that goes on", {
        { "unzip", "missing.zip", true, go_on = true },
        { "CopyFile", "missing", "dst.txt", 0, go_on = true },
        { "zip_dir", "g", "src", "g\\src.zip" },
      }, nil, true },
  }
  for _, case in ipairs(cases) do
    local name, steps, expected, packed = case[1], case[2], case[3], case[4]
    undo()
    local direct = file_chain(steps)
    local direct_packed = is_file("g\\src.zip")
    undo()
    local from_worker
    local co = createworker(function() from_worker = file_chain(steps) end)
    while coroutine.status(co) ~= "dead" do
      testhost.draw()
    end
    eq(from_worker, direct, name)
    eq(is_file("g\\src.zip"), packed, name .. ": packed")
    eq(direct_packed, packed, name .. ": packed in a host call")
    if expected then
      eq(direct, expected, name .. ": results")
    end
  end
  undo()
  -- "a failed copy": one result, false and the path at fault.
  local failed = file_chain({ { "copy_dir", "g\\missing", "dst" }, { "deltree", "g" } })
  eq(#failed, 1, "a failed copy ends the chain")
  eq(failed[1][1], false, "the copy's result")
  ok(is_dir("g\\src"), "the step after it did not run")
end)

test("a chain's clear_files deletes a folder's files, not its folders, and names one it cannot delete", function()
  for _, in_worker in ipairs({ false, true }) do
    fixture_write("dst\\x.txt", "X")
    fixture_write("dst\\y.txt", "Y")
    fixture_write("dst\\keep\\z.txt", "Z")
    local function run(steps)
      if not in_worker then
        return file_chain(steps)
      end
      local r
      local co = createworker(function() r = file_chain(steps) end)
      while coroutine.status(co) ~= "dead" do
        testhost.draw()
      end
      return r
    end
    eq(run({ { "clear_files", "dst" } }), { { true } })
    eq({ is_file("dst\\x.txt"), is_file("dst\\y.txt"), is_file("dst\\keep\\z.txt") }, { false, false, true })
    fixture_write("dst\\ro.txt", "R")
    testhost.set_read_only("dst\\ro.txt", true)
    eq(run({ { "clear_files", "dst" }, { "deltree", "dst" } }), { { false, "dst\\ro.txt" } })
    testhost.set_read_only("dst\\ro.txt", false)
    eq(run({ { "clear_files", "missing" } }), { { true } }, "a missing folder has no files")
    eq(run({ { "delete_file", "dst\\ro.txt" } }), { { 1 } })
    deltree("dst")
  end
end)

-- A start hands the stage over only once no file job is at work, whoever's.
test("StartStage in a worker waits until the file jobs are idle", function()
  local started = {}
  local busy = true
  file_jobs_idle = function() return not busy end
  local co = createworker(function()
    StartStage(10, 5, 0, 0, 0, 1, 3, 0, nil)
    started[#started + 1] = "handed"
  end)
  testhost.draw()
  testhost.draw()
  eq(started, {}, "not while a job is at work")
  busy = false
  settle()
  eq(started, { "handed" })
  ok(coroutine.status(co) == "dead")
end)

test("an error in a worker ends that worker only; it is logged with its traceback, not shown", function()
  local log = {}
  createworker(function() error({ code = 7 }) end)
  createworker(worker(log, "A", 3))
  createworker(function()
    coroutine.yield()
    error("worker failed")
  end)
  testhost.draw()
  eq(_error_str, "", "nothing shown")
  local text = read_file("grndata\\error.log") or ""
  ok(string.find(text, "\n[^\n]+>[^\n]*lifecycle_test%.lua:%d+: worker failed\n"), text)
  ok(string.find(text, "stack traceback:", 1, true), "traceback: " .. text)
  ok(string.find(text, ">table: ", 1, true), "a non-text error is logged too: " .. text)
  eq(coStack.top, 2, "the failed worker on top is gone")
  testhost.draw()
  eq(log, { "A1", "A2", "A3" }, "the other worker goes on")
end)

test("an error in any handler reaches _ALERT: shown without its location, logged with it and the traceback", function()
  local handlers = {
    { "draw", testhost.draw },
    { "tick", function() testhost.tick(1) end },
    { "key", function() type_char(65) end },
    { "sel", function() press("select") end },
    { "start", function() testhost.start(1, "p", false) end },
    { "result", function() testhost.result(1, 2, 3, "p") end },
    { "checkpoint", function() testhost.checkpoint(1, 1, "p") end },
    { "frame", testhost.frame },
    { "backspace", testhost.back },
    { "escape", testhost.escape },
  }
  local d = {}
  gui_stack.curr = d
  for i, h in ipairs(handlers) do
    d[h[1]] = function()
      error("broken " .. h[1])
    end
    _speckey = false
    h[2]()
    eq(_error_str, "broken " .. h[1], "shown without the source line")
    local log = read_file("grndata\\error.log")
    local entries = {}
    -- The traceback's lines start with a tab or read "stack traceback:".
    for line in string.gmatch(log, "[^\n]+") do
      if not string.find(line, "^\t") and line ~= "stack traceback:" then
        entries[#entries + 1] = line
      end
    end
    eq(#entries, i, "one log entry per error")
    ok(string.find(entries[i], "^.+>.*lifecycle_test%.lua:%d+: broken " .. h[1] .. "$"),
      "date, '>' and the message with its source line: " .. entries[i])
    ok(string.find(log, "broken " .. h[1] .. "\nstack traceback:\n", 1, true), "traceback: " .. log)
  end
end)

test("the player's message drops every script location; other colons stay", function()
  for _, c in ipairs({
    { "features/settings.lua:82: gravelrunner.ini: cannot be replaced (read-only?)",
      "gravelrunner.ini: cannot be replaced (read-only?)" },
    { "Setup not saved: features/setups.lua:67: framework/lsp.lua:12: savedgames\\x.lsp: Permission denied",
      "Setup not saved: savedgames\\x.lsp: Permission denied" },
    { '[string "return 1+"]:1: unexpected symbol', "unexpected symbol" },
    { "config.lua:3: x", "x" },
    { "Physics.rbz could not be written; the car is not installed",
      "Physics.rbz could not be written; the car is not installed" },
    { "at 12:30: late", "at 12:30: late" },
  }) do
    _ALERT(c[1])
    eq(_error_str, c[2], c[1])
  end
  _ALERT({})
  ok(string.find(_error_str, "^table: "), "a non-text error: " .. _error_str)
end)

test("the log line starts with the date of os.date()", function()
  gui_stack.curr = { draw = function() error("x") end }
  local before = os.date()
  testhost.draw()
  local line = read_file("grndata\\error.log")
  local date = string.match(line, "^(.-)>")
  ok(date == before or date == os.date(), "date: " .. tostring(date))
end)

test("the error line shows the message until the dialog changes", function()
  gui_stack.curr = { tick = function() error("shown until the dialog changes") end }
  testhost.tick(1)
  local frame = draw_frame({ "WriteText" })
  ok(string.find(frame[#frame], "^WriteText 10 447 .*shown until the dialog changes$"), frame[#frame])
  local next_dialog = {}
  setclass(next_dialog, gui)
  gui_stack:push(next_dialog)
  eq(_error_str, "")
end)

test("an error is still shown when the log cannot be written", function()
  os.remove("grndata\\error.log")
  -- Natively the log is one file named with a backslash; under Windows it is
  -- a file in the folder. Either way, make the open fail by putting a folder
  -- where the file would be.
  testhost.mkdir("grndata\\error.log")
  testhost.mkdir("grndata/error.log")
  gui_stack.curr = { draw = function() error("no log") end }
  testhost.draw()
  ok(string.find(_error_str, "no log", 1, true), _error_str)
end)

test("Stack keeps entries 1 to top", function()
  local s = Stack:new()
  eq(s:gettop(), nil)
  s:push("a")
  s:push("b")
  eq({ s.top, s:gettop() }, { 2, "b" })
  s:pop()
  eq({ s.top, s:gettop(), s[2] }, { 1, "a", nil })
  s:pop()
  s:pop()
  eq(s.top, 0, "popping an empty stack leaves it empty")
  ok(getmetatable(s) == Stack_mt)
end)

test("busy_report names workers at work, starts being prepared and dialogs waiting on the network", function()
  eq(busy_report(), "", "a fresh plug-in is idle")
  createworker(function()
    coroutine.yield()
  end)
  ok(string.find(busy_report(), "^a worker at [^\n]*lifecycle_test[^\n]*$"), busy_report())
  stepworkers()
  eq(busy_report(), "", "a worker that ended is no longer busy, popped or not")

  local d = { title = "Starter" }
  gui_stack.curr = d
  start_worker_once(d, function()
    coroutine.yield()
  end)
  local r = busy_report()
  ok(string.find(r, 'a start of "Starter" being prepared', 1, true), r)
  ok(string.find(r, "^a worker at "), r)
  stepworkers()
  eq(busy_report(), "")

  -- Below the current dialog too: the waiting dialog stands on the one that asked.
  local pending = true
  local below = { title = "Asker", waits_on_network = function() return pending end }
  gui_stack.cache[gui_stack.ind] = below
  gui_stack.ind = gui_stack.ind + 1
  gui_stack.curr = { title = "On top" }
  eq(busy_report(), 'the dialog "Asker" waiting on the network')
  pending = false
  eq(busy_report(), "")
end)

test("a worker waiting for the player is idle, and busy again once it goes on", function()
  local answered = false
  createworker(function()
    wait_for_player(function()
      return not answered
    end)
    coroutine.yield()
  end)
  stepworkers()
  eq(busy_report(), "", "at the prompt")
  answered = true
  stepworkers()
  ok(string.find(busy_report(), "^a worker at "), "after the player's answer it works on")
  stepworkers()
  eq(busy_report(), "")
end)

-- A start parked at a retry prompt, and a worker that waits for the game's
-- files it holds, are both waiting for the player.
test("a start at a prompt and the workers behind it are idle until the player answers", function()
  local answered = false
  local d = { title = "Starter" }
  gui_stack.curr = d
  start_worker_once(d, function()
    with_game_files(function()
      wait_for_player(function()
        return not answered
      end)
      coroutine.yield()
    end)
  end)
  createworker(function()
    with_game_files(function() end)
  end)
  stepworkers()
  eq(busy_report(), "", "both wait for the player")
  answered = true
  stepworkers()
  local r = busy_report()
  ok(string.find(r, 'a start of "Starter" being prepared', 1, true), r)
  ok(string.find(r, "^a worker at "), r)
  for _ = 1, 5 do stepworkers() end
  eq(busy_report(), "", "each went on once the player answered")
end)

test("the waiting dialog waits on the network except at its retry prompt", function()
  for _, case in ipairs({ { 1, true }, { 2, true }, { -2, true }, { -1, false } }) do
    netwait2_gui.result = case[1]
    eq(netwait2_gui:waits_on_network(), case[2], "result " .. case[1])
  end
  loginresult_gui.result = NET_PENDING
  ok(loginresult_gui:waits_on_network())
  for _, done in ipairs({ NET_DONE, NET_ERROR }) do
    loginresult_gui.result = done
    ok(not loginresult_gui:waits_on_network())
  end
end)
