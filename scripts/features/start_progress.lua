-- What a start is doing while it prepares, on its dialog's starter line: a
-- player's files take seconds to check and install, and " Preparing..."
-- alone would look like a hang. The steps keep their order and their own
-- texts; each only renames the " Preparing" part of the line while it runs,
-- and the start's own words (the stage's name, "Physics Changed") replace
-- it when it is over. A line without " Preparing" stays as it is.

local function show_preparing(what)
  local co = coroutine.running()
  local dlg = gui_stack.curr
  if co == nil or type(dlg) ~= "table" or rawget(dlg, "start_worker") ~= co then
    return
  end
  local starter = dlg.controls:rind("starter")
  if type(starter) ~= "table" then
    return
  end
  for _, field in ipairs({ "val", "txt" }) do
    local text = rawget(starter, field)
    if type(text) == "string" and string.find(text, " Preparing", 1, true) then
      starter[field] = (string.gsub(text, " Preparing.*$", " Preparing: " .. what))
    end
  end
end

local function shown(what, f)
  return function(...)
    show_preparing(what)
    return f(...)
  end
end

physics.co_install = shown("installing physics", physics.co_install)
cars.co_install = shown("installing car", cars.co_install)
stage_files_match = shown("checking stage files", stage_files_match)
