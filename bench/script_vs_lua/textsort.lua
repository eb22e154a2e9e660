-- Builds names of random letters a character at a time, sorts them by
-- insertion in an array of strings, and sums their lengths by position.
local seed = 7
local function nextName()
  seed = (seed * 1103 + 12345) % 65536
  local len = 3 + seed % 8
  local r = ""
  for k = 1, len do
    seed = (seed * 1103 + 12345) % 65536
    r = r .. string.char(97 + seed % 26)
  end
  return r
end
local n = 1500
local names = {}
for i = 0, n - 1 do names[i] = nextName() end
for i = 1, n - 1 do
  local t = names[i]
  local j = i - 1
  while j >= 0 and names[j] > t do
    names[j + 1] = names[j]
    j = j - 1
  end
  names[j + 1] = t
end
local total = 0
for i = 0, n - 1 do total = total + #names[i] * (i % 7) end
print(names[0] .. " " .. names[n - 1] .. " " .. total)
