-- Records every call the native side makes, for the host tests.
calls = {}
alerts = {}
local function record(name, ...)
  calls[#calls + 1] = {name = name, args = {...}, n = select("#", ...)}
end
function _ALERT(msg) alerts[#alerts + 1] = msg end
function _SETGAME(iface) game_given = iface; record("_SETGAME") end
function preload(reload) startup_mode = "preload"; startup_reload = reload end
function disable_net() startup_mode = "disable_net" end
for _, name in ipairs({"_DRAW_FRONTEND", "_FRONTEND_EVENT", "_STAGE_STARTED", "_HANDLE_RESULT",
                       "_CHECKPOINT", "_DO_FRAME", "_BACK", "_ESCAPE"}) do
  _G[name] = function(...) record(name, ...) end
end
-- As the main menu does on Escape, when a test asks for it.
local record_escape = _ESCAPE
function _ESCAPE(...)
  record_escape(...)
  if quit_on_escape then quitplugin() end
end
-- No _TICK_FRONTEND on purpose: a missing handler is a no-op.
function fail_next(name) _G[name] = function() error("failing " .. name) end end
