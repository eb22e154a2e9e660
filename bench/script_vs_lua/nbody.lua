local n = 40
local bodies = {}
for i = 0, n - 1 do
  bodies[i + 1] = { x = (i % 7) * 1.5 + i * 0.25, y = (i % 5) * 2.0 - i * 0.125,
                    vx = 0.0, vy = 0.0, mass = 1.0 + (i % 3) }
end
local dt = 0.001
for step = 1, 400 do
  for i = 1, n do
    local bi = bodies[i]
    for j = i + 1, n do
      local bj = bodies[j]
      local dx = bj.x - bi.x
      local dy = bj.y - bi.y
      local d2 = dx * dx + dy * dy + 0.01
      local f = dt / (d2 * math.sqrt(d2))
      bi.vx = bi.vx + dx * bj.mass * f
      bi.vy = bi.vy + dy * bj.mass * f
      bj.vx = bj.vx - dx * bi.mass * f
      bj.vy = bj.vy - dy * bi.mass * f
    end
  end
  for i = 1, n do
    local b = bodies[i]
    b.x = b.x + dt * b.vx
    b.y = b.y + dt * b.vy
  end
end
local e = 0.0
for i = 1, n do
  local b = bodies[i]
  e = e + 0.5 * b.mass * (b.vx * b.vx + b.vy * b.vy)
end
print(string.format("%d", math.floor(e * 1000)))
