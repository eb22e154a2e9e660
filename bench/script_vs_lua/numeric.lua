-- 64-bit integer and double arithmetic: a Park-Miller generator with large
-- sums, a Leibniz series and a numeric integral.
local x, sum, sq, hits = 1, 0, 0, 0
for i = 1, 400000 do
  x = (x * 48271) % 2147483647
  sum = sum + x
  sq = (sq + (x % 1000000) * (x % 1000000)) % 1000000000000
  local px = (x % 10000) / 10000.0
  x = (x * 48271) % 2147483647
  local py = (x % 10000) / 10000.0
  if px * px + py * py <= 1.0 then hits = hits + 1 end
end
local pi = 0.0
for i = 0, 400000 do
  if i % 2 == 0 then pi = pi + 4.0 / (2 * i + 1)
  else pi = pi - 4.0 / (2 * i + 1) end
end
local area = 0.0
local h = 1.0 / 200000
for i = 0, 199999 do
  local t = (i + 0.5) * h
  area = area + h * (t * t * t - 2.0 * t + 3.0)
end
print(string.format("%d %d %d %d %d", sum, sq, hits, math.floor(pi * 1000000), math.floor(area * 1000000)))
