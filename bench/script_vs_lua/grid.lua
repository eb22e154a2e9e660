-- Breadth-first search over a grid with walls kept in a flat Integer array,
-- the queue in another.
local w, h = 120, 120
local grid, dist, queue = {}, {}, {}
local dx = {[0] = 1, -1, 0, 0}
local dy = {[0] = 0, 0, 1, -1}
local seed = 5
for i = 0, w * h - 1 do
  seed = (seed * 1103 + 12345) % 65536
  if seed % 4 == 0 then grid[i] = 1 else grid[i] = 0 end
end
grid[0] = 0
local total = 0
for run = 1, 6 do
  for i = 0, w * h - 1 do dist[i] = -1 end
  dist[0] = 0
  local head, tail = 0, 1
  queue[0] = 0
  while head < tail do
    local cur = queue[head]; head = head + 1
    local x, y = cur % w, math.floor(cur / w)
    for k = 0, 3 do
      local nx, ny = x + dx[k], y + dy[k]
      if nx >= 0 and nx < w and ny >= 0 and ny < h then
        if grid[ny * w + nx] == 0 and dist[ny * w + nx] < 0 then
          dist[ny * w + nx] = dist[cur] + 1
          queue[tail] = ny * w + nx
          tail = tail + 1
        end
      end
    end
  end
  total = total + tail + dist[(h - 1) * w + w - 1]
end
print(total)
