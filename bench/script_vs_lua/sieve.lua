local n = 400000
local count = 0
for pass = 1, 1 do
  local flags = {}
  for i = 2, n do flags[i] = true end
  count = 0
  for i = 2, n do
    if flags[i] then
      count = count + 1
      local k = i + i
      while k <= n do
        flags[k] = false
        k = k + i
      end
    end
  end
end
print(count)
