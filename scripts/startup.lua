-- Start-up loading. After the game interface is handed over, the plug-in calls
-- `preload` when the service answered its version check and `disable_net` when
-- it did not. The catalogue loading, offline mode and automatic login that
-- belong here are not written yet: until then both leave the application as
-- its top level set it up.

function preload(reload) end

function disable_net() end
