-- Start-up and error reporting: the handlers the native side calls first.

IGame = IGame or {}

function _SETGAME(iface)
  IGame = iface
end

-- Script errors: appended to the error log, shown on the menu page's error line.
function _ALERT(msg)
  local f = io.open("grndata\\error.log", "a")
  if f then
    f:write(os.date(), ">", tostring(msg), "\n")
    f:close()
  end
  _error_str = msg
end

-- Online start: the service answered; catalogues load from it.
function preload(reload)
  startup_mode = "preload"
  startup_reload = reload
end

-- Offline start: the service could not be reached.
function disable_net()
  startup_mode = "disable_net"
end
