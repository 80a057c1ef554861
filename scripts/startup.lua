-- Start-up loading. After the game interface is handed over, the plug-in calls
-- `preload` when the service answered its version check and `disable_net` when
-- it did not. The catalogue loading, offline mode and automatic login that
-- belong here are not written yet; until then both only record which start
-- the plug-in made (`startup_mode`), which the host's start-up tests read.

function preload(reload)
  startup_mode = "preload"
  startup_reload = reload
end

function disable_net()
  startup_mode = "disable_net"
end
