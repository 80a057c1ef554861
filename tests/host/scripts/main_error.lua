alerts = {}
function _ALERT(msg) alerts[#alerts + 1] = msg end
function disable_net() startup_mode = "disable_net" end
function preload() startup_mode = "preload" end
error("the top level failed")
defined_after_error = true
