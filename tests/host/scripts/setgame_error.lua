alerts = {}
function _ALERT(msg) alerts[#alerts + 1] = msg end
function _SETGAME() error("cannot take the game") end
function disable_net() startup_mode = "disable_net" end
function preload() startup_mode = "preload" end
