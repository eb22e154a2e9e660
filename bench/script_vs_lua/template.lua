-- Fills named placeholders in lines of text with Pos, Copy, Delete
-- and Insert, the values upper-cased, trimmed or made from numbers.
local templates = { [0] = 'Hello {name}, you have {n} new letters.',
  '{name} looks at {other} and says: "{n} is enough".',
  'The {name} of {other}: chapter {n}',
  'Nothing to replace here at all, just words' }
local names = { [0] = 'Aoi', 'ren', 'Mika', 'sora', 'Kei' }
local function trim(s) return (s:gsub("^%s+", ""):gsub("%s+$", "")) end
local total = 0
for r = 1, 20000 do
  local s = templates[r % 4]
  local p = string.find(s, "{", 1, true)
  while p do
    local q = string.find(s, "}", 1, true)
    local key = s:sub(p + 1, q - 1)
    local val
    if key == "name" then val = string.upper(names[r % 5])
    elseif key == "other" then val = trim("  " .. names[(r + 2) % 5] .. " ")
    else val = tostring(r % 97) end
    s = s:sub(1, p - 1) .. val .. s:sub(q + 1)
    p = string.find(s, "{", 1, true)
  end
  total = total + #s
  if r % 5000 == 0 then print(s) end
end
print(total)
