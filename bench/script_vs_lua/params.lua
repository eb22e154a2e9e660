-- Vector helpers called the way scripts call them: tables passed in,
-- an accumulator updated in place, several results returned.
local function makeVec(x, y, z) return { x = x, y = y, z = z } end
local function dot3(p, q) return p.x * q.x + p.y * q.y + p.z * q.z end
local function addTo(acc, v)
  acc.x = (acc.x + v.x) % 10007
  acc.y = (acc.y + v.y) % 10007
  acc.z = (acc.z + v.z) % 10007
end
local function minMax(v)
  local lo, hi = v.x, v.x
  if v.y < lo then lo = v.y end
  if v.y > hi then hi = v.y end
  if v.z < lo then lo = v.z end
  if v.z > hi then hi = v.z end
  return lo, hi
end
local function swap(p, q) return q, p end

local a = makeVec(1, 2, 3)
local c = makeVec(0, 0, 0)
local dot = 0
for i = 1, 300000 do
  local b = makeVec(i % 17, i % 13, i % 7)
  dot = (dot + dot3(a, b)) % 1000003
  addTo(c, b)
  local lo, hi = minMax(c)
  if lo > hi then lo, hi = swap(lo, hi) end
  a.x = (a.x + hi - lo) % 101
end
print(string.format("%d %d %d %d %d", dot, c.x, c.y, c.z, a.x))
