local function step(a) return a + 1 end
local total = 0
for i = 1, 1000000 do total = step(total) end
print(total)
