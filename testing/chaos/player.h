#pragma once
// The player the walk plays now and then (walk.cpp): a script put into the
// plug-in's state at each start. chaos_play(plan, name, password) looks at
// the current dialog and answers with the key a player who wants that plan
// presses next: "up", "down", "left", "right", "select", "escape",
// "backspace", "char:N" (a character's code), "wait" (the player watches the
// menu; the game draws it), "stuck" (nothing to do here but close the game),
// "blocked" (a rally start held back by a kept time: the player goes to the
// kept times) or "done" (the plan is complete). It reads the dialogs as they
// stand and presses the keys through the host like any other key, so the
// product sees nothing but a player.
//
// Plans: "drive" (log in when asked, enter a rally, choose a car, tyre or
// setup when chaos_choice names one, start, go on through the results and
// standings to the end of legs and rallies), "kept" (Utils, Kept stage times,
// send the first one or, with chaos_discard, discard it, back),
// "logout" (Options, Logout, back), "autologin" (Options, turn Auto login
// over, Save options, back).
//
// The same script records for the results check what the product was given
// and what the player did with it: each rally stage time given on the
// on-stage dialog while logged in (the session, the plug-in's player name,
// the rally, the stage, the time, the car), each kept time the player
// discarded in the view, and what the view shows.

namespace chaos {

constexpr char kPlayerScript[] = R"lua(
chaos_given, chaos_discarded = {}, {}
local function drain(t)
  local s = table.concat(t, '\0')
  for k in pairs(t) do t[k] = nil end
  return s
end
function chaos_drain_given() return drain(chaos_given) end
function chaos_drain_discarded() return drain(chaos_discarded) end

local result = rallyonstage_gui.result
rallyonstage_gui.result = function(self, cp1, cp2, finish, player)
  local r = global.rally
  if type(finish) == 'number' and finish > 0 and global.islogin and type(r) == 'table' then
    chaos_given[#chaos_given + 1] = table.concat({ tostring(global.sess), tostring(global.player or ''),
      tostring(r.id or ''), tostring(r.next), tostring(finish), tostring(global.carid) }, '|')
  end
  return result(self, cp1, cp2, finish, player)
end

local function kept_selected(dlg)
  local list = dlg.controls:rind('list')
  return list and list.kept and list.kept[list.selind]
end

if type(kept_gui) == 'table' then
  local discard = kept_gui.controls:rind('discard')
  local sel = discard.sel
  discard.sel = function(ctrl, dlg)
    local k = kept_selected(dlg)
    local r = sel(ctrl, dlg)
    if k and not io.open(k.path, 'rb') then
      local f = k.record
      chaos_discarded[#chaos_discarded + 1] = table.concat({ tostring(f.player), tostring(f.rally_id),
        tostring(f.stage_no), tostring(f.time3), tostring(f._car_id) }, '|')
    end
    return r
  end
end

-- What the kept-times view lists now: the session's player, then each entry
-- as player|rally|stage|time.
function chaos_view()
  local list = kept_gui.controls:rind('list')
  local out = { tostring(session_player and session_player() or '') }
  for _, k in ipairs(list.kept or {}) do
    local f = k.record
    out[#out + 1] = table.concat({ tostring(f.player), tostring(f.rally_id), tostring(f.stage_no),
      tostring(f.time3) }, '|')
  end
  return table.concat(out, '\0')
end

-- The rally a start was held back in by a kept time, and the session's
-- player; empty when the starter says nothing of the kind.
function chaos_start_held()
  local d = gui_stack.curr
  if d ~= rallystage_gui or type(global.rally) ~= 'table' then return '' end
  local starter = d.controls:rind('starter')
  if not (type(starter.val) == 'string' and string.find(starter.val, 'Kept time not sent$')) then return '' end
  return tostring(global.rally.id) .. '|' .. tostring(session_player and session_player() or global.player)
end

-- A point the game may be closed at for the check: a time given and its
-- upload unanswered, a kept time being sent, a start being prepared.
function chaos_at_a_point()
  local d = gui_stack.curr
  if d == rallystageresult_gui and #(d.controls:rind('list').list or {}) == 0 then return 'upload' end
  for _, co in ipairs(coStack or {}) do
    if type(co) == 'thread' and coroutine.status(co) ~= 'dead' then
      if type(starting) == 'function' and (starting(d) or starting(gui_stack.cache[gui_stack.ind - 1] or {})) then
        return 'preparing'
      end
      return 'worker'
    end
  end
  return ''
end

chaos_choice, chaos_discard = nil, false
local step = {}

local function find(dlg, pred)
  for i, c in ipairs(dlg.controls) do
    if type(c) == 'table' and pred(c) then return i, c end
  end
end
local function txt(t)
  return function(c) return type(c.txt) == 'string' and string.sub(c.txt, 1, #t) == t end
end
local function named(n) return function(c) return c.name == n end end
local function is_list(c)
  return type(c) == 'table' and (c.type == 'multilist' or c.type == 'list' or c.type == 'list_ex' or c.type == 'dirlist')
end

-- The key toward the control, 'select' once it has the focus.
local function focus(dlg, pred)
  local i, c = find(dlg, pred)
  if i == nil then return 'escape' end
  if c.enabled == false then return 'wait' end
  if dlg.selind == i then return 'select' end
  -- up and down stay in a list; left and right leave it
  if is_list(dlg.controls[dlg.selind]) then return 'right' end
  return 'down'
end

local function type_into(have, want)
  have = tostring(have or '')
  if have == want then return nil end
  if string.sub(want, 1, #have) == have then return 'char:' .. string.byte(want, #have + 1) end
  return 'backspace'
end

local function back(dlg)
  if dlg == main_gui then return 'done' end
  if find(dlg, txt('Back')) then return focus(dlg, txt('Back')) end
  return 'escape'
end

local function login(dlg, name, pass)
  if dlg == login_gui then
    return type_into(dlg.controls[1].txt, name) or 'select'
  elseif dlg == login2_gui then
    return type_into(dlg.controls[1].pw, pass) or 'select'
  elseif dlg == loginresult_gui then
    if dlg.result == NET_PENDING then return 'wait' end
    return 'select'
  end
end

local function play_drive(dlg, name)
  if dlg == main_gui then
    if step.drive_done then return 'done' end
    if not find(dlg, txt('Online Rally')) then return 'stuck' end
    if global.islogin and global.player ~= name then return 'other player' end
    return focus(dlg, txt('Online Rally'))
  elseif dlg == rally_gui or dlg == rallycont_gui then
    local list = dlg.controls:rind('list')
    if #(list.list or {}) == 0 then return 'wait' end
    if dlg.controls[dlg.selind] ~= list then return focus(dlg, named('list')) end
    return 'select'
  elseif dlg == rallydata_gui then
    return focus(dlg, named('enter'))
  elseif dlg == rallystage_gui then
    if starting(dlg) then return 'wait' end
    local starter = dlg.controls:rind('starter')
    if type(starter.val) == 'string' and string.find(starter.val, 'Kept time not sent$') then return 'blocked' end
    -- Starts that keep failing their file checks: the player puts the
    -- track list back from the game's installer, then tries again.
    if type(starter.val) == 'string' and string.find(starter.val, 'Physics Changed$') then
      if dlg.selind == 1 then step.changed = (step.changed or 0) + 1 end
      if (step.changed or 0) > 8 then
        step.changed = 0
        return 'reinstall'
      end
    end
    if chaos_choice then
      local i, c = find(dlg, named(chaos_choice))
      if not i or c.enabled == false then
        chaos_choice = nil
      elseif dlg.selind ~= i then
        return focus(dlg, named(chaos_choice))
      else
        chaos_choice = nil
        return 'right'
      end
    end
    return focus(dlg, named('starter'))
  elseif dlg == rallyonstage_gui then
    return 'wait'
  elseif dlg == rallystageresult_gui then
    local list = dlg.controls:rind('list')
    if #(list.list or {}) == 0 and dlg.controls:rind('text').txt == '' then return 'wait' end
    return focus(dlg, txt('Continue'))
  elseif dlg == comment_gui then
    return type_into(dlg.controls[1].txt, 'gg') or 'select'
  elseif dlg == resultafterstage_gui then
    return focus(dlg, txt('Continue'))
  elseif dlg == showcomment_gui then
    return 'select'
  elseif dlg == leg_finished_gui or dlg == finished_gui or dlg == disqualified_gui then
    step.drive_done = true
    return 'select'
  end
end

local function play_kept(dlg)
  if dlg == main_gui then
    if step.kept_done then return 'done' end
    if not find(dlg, txt('Utils')) then return 'stuck' end
    return focus(dlg, txt('Utils'))
  elseif dlg == utils_gui then
    if step.kept_done then return back(dlg) end
    return focus(dlg, txt('Kept stage times'))
  elseif dlg == kept_gui then
    local text = dlg.controls:rind('text').txt or ''
    if step.kept_done or starting(dlg) then
      if starting(dlg) then return 'wait' end
      return back(dlg)
    end
    if #(dlg.controls:rind('list').list or {}) == 0 then
      step.kept_done = true
      return back(dlg)
    end
    local target = chaos_discard and 'discard' or 'send'
    if string.find(text, 'again') then return focus(dlg, named(target)) end
    if step.kept_acted and text ~= '' then
      step.kept_done = true
      return back(dlg)
    end
    local action = focus(dlg, named(target))
    if action == 'select' then step.kept_acted = true end
    return action
  end
end

local function play_options(dlg, plan)
  if dlg == main_gui then
    if step.options_done then return 'done' end
    return focus(dlg, txt('Options'))
  elseif dlg == options_gui then
    if step.options_done then return focus(dlg, txt('Back')) end
    if plan == 'logout' then
      local action = focus(dlg, txt('Logout'))
      if action == 'select' then step.options_done = true end
      return action
    end
    if not step.toggled then
      local i = find(dlg, txt('Auto login:'))
      if dlg.selind == i then
        step.toggled = true
        return 'right'
      end
      return focus(dlg, txt('Auto login:'))
    end
    local action = focus(dlg, txt('Save options'))
    if action == 'select' then step.options_done = true end
    return action
  end
end

function chaos_new_plan()
  step = {}
end

function chaos_play(plan, name, pass)
  local dlg = gui_stack.curr
  local action = login(dlg, name, pass)
  if action then return action end
  if dlg == netwait2_gui then
    -- Retry three times, then Back: a refusal for good would be retried for ever.
    local c = dlg.controls[1]
    if type(c.txt) == 'string' and string.find(c.txt, 'Retry%?$') then
      if (step.retries or 0) >= 3 then return focus(dlg, txt('Back')) end
      local action = focus(dlg, function(x) return x == c end)
      if action == 'select' then step.retries = (step.retries or 0) + 1 end
      return action
    end
    return 'wait'
  end
  step.retries = nil
  if plan == 'drive' then
    action = play_drive(dlg, name)
  elseif plan == 'kept' then
    action = play_kept(dlg)
  else
    action = play_options(dlg, plan)
  end
  if action then return action end
  -- Anywhere else the player leaves, toward the main menu.
  return back(dlg)
end
)lua";

}  // namespace chaos
