-- Multiplies two matrices of doubles held as arrays of rows and sums the
-- product.
local function makemat(n, seed)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do row[j] = (i * n + j) * seed / 1000.0 end
    m[i] = row
  end
  return m
end
local n = 90
local a, b, c = makemat(n, 1.5), makemat(n, 2.5), makemat(n, 0)
for i = 0, n - 1 do
  for j = 0, n - 1 do
    local s = 0
    for k = 0, n - 1 do s = s + a[i][k] * b[k][j] end
    c[i][j] = s
  end
end
local s = 0
for i = 0, n - 1 do for j = 0, n - 1 do s = s + c[i][j] end end
print(string.format("%d", math.floor(s + 0.5)))
