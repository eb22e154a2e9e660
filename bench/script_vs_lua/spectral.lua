-- The spectral norm of an infinite matrix: doubles, a small function called
-- in the inner loop, vectors in arrays.
local n = 200
local function A(i, j)
  local ij = i + j
  return 1.0 / (math.floor(ij * (ij + 1) / 2) + i + 1)
end
local function mulAv(x, y)
  for i = 0, n - 1 do
    local s = 0.0
    for j = 0, n - 1 do s = s + A(i, j) * x[j + 1] end
    y[i + 1] = s
  end
end
local function mulAtv(x, y)
  for i = 0, n - 1 do
    local s = 0.0
    for j = 0, n - 1 do s = s + A(j, i) * x[j + 1] end
    y[i + 1] = s
  end
end
local t = {}
local function mulAtAv(x, y)
  mulAv(x, t)
  mulAtv(t, y)
end
local u, v = {}, {}
for i = 1, n do u[i] = 1.0; v[i] = 0.0; t[i] = 0.0 end
for i = 1, 10 do
  mulAtAv(u, v)
  mulAtAv(v, u)
end
local vbv, vv = 0.0, 0.0
for i = 1, n do
  vbv = vbv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
print(string.format("%d", math.floor(math.sqrt(vbv / vv) * 1000000)))
