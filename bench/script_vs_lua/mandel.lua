local size = 250
local inside = 0
for y = 0, size - 1 do
  for x = 0, size - 1 do
    local cr = 2.0 * x / size - 1.5
    local ci = 2.0 * y / size - 1.0
    local zr, zi = 0.0, 0.0
    local iter = 0
    while iter < 50 and zr * zr + zi * zi <= 4.0 do
      local tr = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = tr
      iter = iter + 1
    end
    if iter == 50 then inside = inside + 1 end
  end
end
print(inside)
