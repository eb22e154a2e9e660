-- Parses a list of entries where some are bad: the parser raises on a bad
-- entry and the loop catches it, counts it and goes on.
local function parseEntry(s)
  local n = 0
  if #s == 0 then error("empty entry", 0) end
  for k = 1, #s do
    local c = s:byte(k)
    if c < 48 or c > 57 then error("bad digit in " .. s, 0) end
    n = n * 10 + (c - 48)
  end
  return n
end

local good, bad, total = 0, 0, 0
for i = 1, 60000 do
  local entry
  if i % 5 == 0 then entry = i .. "x"
  elseif i % 11 == 0 then entry = ""
  else entry = tostring(i * 3) end
  local ok, v = pcall(parseEntry, entry)
  if ok then
    total = (total + v) % 1000003
    good = good + 1
  else
    bad = bad + 1
    if #v > 20 then total = total + 1 end
  end
end
print(string.format("%d %d %d", good, bad, total))
