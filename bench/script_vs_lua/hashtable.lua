-- Counts keys in a hash table with open addressing: texts as keys, a hash
-- computed from their characters.
local Size = 4096
local keys, vals, used = {}, {}, {}
for i = 0, Size - 1 do keys[i] = ""; vals[i] = 0; used[i] = false end
local function hashOf(s)
  local r = 0
  for i = 1, #s do r = (r * 31 + s:byte(i)) % 1000003 end
  return r
end
local n, probes = 0, 0
for r = 1, 30000 do
  local k = "key" .. ((r * 7919) % 2500)
  local h = hashOf(k) % Size
  while used[h] and keys[h] ~= k do
    h = (h + 1) % Size
    probes = probes + 1
  end
  if not used[h] then used[h] = true; keys[h] = k; vals[h] = 0; n = n + 1 end
  vals[h] = vals[h] + r % 10
end
local total = 0
for i = 0, Size - 1 do if used[i] then total = total + vals[i] * (i % 3) end end
print(n .. " " .. probes .. " " .. total)
