-- Doubles must survive the 32-bit build bit for bit: stage times are doubles.
local t = 0
for i = 1, 10 do t = t + 0.1 end
function probe(a, b) return a .. "/" .. b, t end
