-- Sorts arrays of pseudo-random numbers with a recursive quicksort and an
-- insertion sort for short runs, then checks the order.
local function quickSort(a, lo, hi)
  while hi - lo > 12 do
    local pivot = a[math.floor((lo + hi) / 2)]
    local i, j = lo, hi
    while i <= j do
      while a[i] < pivot do i = i + 1 end
      while a[j] > pivot do j = j - 1 end
      if i <= j then
        a[i], a[j] = a[j], a[i]
        i = i + 1; j = j - 1
      end
    end
    if j - lo < hi - i then
      quickSort(a, lo, j)
      lo = i
    else
      quickSort(a, i, hi)
      hi = j
    end
  end
  for i = lo + 1, hi do
    local t = a[i]
    local j = i - 1
    while j >= lo do
      if a[j] <= t then break end
      a[j + 1] = a[j]
      j = j - 1
    end
    a[j + 1] = t
  end
end

local n, seed, bad, sum = 50000, 42, 0, 0
for round = 1, 3 do
  local a = {}
  for i = 0, n - 1 do
    seed = (seed * 75 + 74) % 65537
    a[i + 1] = seed * 16 + i % 16
  end
  quickSort(a, 1, n)
  for i = 2, n do
    if a[i - 1] > a[i] then bad = bad + 1 end
  end
  sum = (sum + a[math.floor(n / 2) + 1] + a[math.floor(n / 3) + 1]) % 1000003
end
print(string.format("%d %d", bad, sum))
