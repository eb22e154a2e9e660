-- Counts word frequencies in a generated text with a hash table of records
-- (word and count) in buckets, then reports the most frequent word.
local function hash(s)
  local r = 0
  for i = 1, #s do r = (r * 31 + s:byte(i)) % 1021 end
  return r
end
local parts = {}
local seed = 3
for i = 1, 60000 do
  seed = (seed * 75 + 74) % 65537
  local m = seed % 6
  if m == 0 then parts[#parts + 1] = "the "
  elseif m == 1 then parts[#parts + 1] = "cat" .. (seed % 50) .. " "
  elseif m == 2 then parts[#parts + 1] = "sat "
  elseif m == 3 then parts[#parts + 1] = "on" .. (seed % 7) .. " "
  elseif m == 4 then parts[#parts + 1] = "mat" .. (seed % 300) .. " "
  else parts[#parts + 1] = "and " end
end
local text = table.concat(parts)
local nb = 1021
local buckets = {}
for h = 0, nb - 1 do buckets[h] = {} end
local distinct, start = 0, 1
for p = 1, #text do
  if text:sub(p, p) == " " then
    local w = text:sub(start, p - 1)
    start = p + 1
    local b = buckets[hash(w)]
    local found = false
    for k = 1, #b do
      if b[k].word == w then
        b[k].count = b[k].count + 1
        found = true
        break
      end
    end
    if not found then
      b[#b + 1] = { word = w, count = 1 }
      distinct = distinct + 1
    end
  end
end
local best, bestCount = "", 0
for h = 0, nb - 1 do
  local b = buckets[h]
  for k = 1, #b do
    if b[k].count > bestCount or (b[k].count == bestCount and b[k].word < best) then
      best = b[k].word
      bestCount = b[k].count
    end
  end
end
print(string.format("%d %s %d", distinct, best, bestCount))
