-- A table of settings holding numbers, texts and flags, read and updated
-- in a loop, with the mixed arithmetic a script does on them.
local n = 64
local values = {}
for i = 0, n - 1 do
  local m = i % 3
  if m == 0 then values[i + 1] = i
  elseif m == 1 then values[i + 1] = i * 0.5
  else values[i + 1] = "v" .. i end
end
local acc, texts, nums = 0, 0, 0
for k = 1, 10000 do
  for i = 1, n do
    local v = values[i]
    if type(v) == "string" then
      texts = texts + #v
    else
      acc = acc + v
      if acc > 100000 then acc = acc - 100000 end
      nums = nums + 1
      values[i] = v + 1
    end
  end
end
print(string.format("%d %d %d", math.floor(acc), texts, nums))
