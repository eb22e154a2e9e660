-- Conway's game of life on a 2-D grid with a border, a fixed number of
-- generations from a generated start.
local W, H = 64, 48
local function newGrid()
  local g = {}
  for y = 0, H + 1 do
    local row = {}
    for x = 0, W + 1 do row[x] = 0 end
    g[y] = row
  end
  return g
end
local grid, nextg = newGrid(), newGrid()
local seed = 7
for y = 1, H do
  for x = 1, W do
    seed = (seed * 75 + 74) % 65537
    if seed % 3 == 0 then grid[y][x] = 1 else grid[y][x] = 0 end
  end
end
for gen = 1, 200 do
  for y = 1, H do
    for x = 1, W do
      local n = grid[y - 1][x - 1] + grid[y - 1][x] + grid[y - 1][x + 1] +
                grid[y][x - 1] + grid[y][x + 1] +
                grid[y + 1][x - 1] + grid[y + 1][x] + grid[y + 1][x + 1]
      if n == 3 or (n == 2 and grid[y][x] == 1) then nextg[y][x] = 1
      else nextg[y][x] = 0 end
    end
  end
  grid, nextg = nextg, grid
end
local alive = 0
for y = 1, H do
  for x = 1, W do alive = alive + grid[y][x] end
end
print(alive)
