-- 64-bit integer bit mixing: a xorshift generator, each value hashed by
-- multiplies and shifted xors, folded into sums. Lua 5.4 writes it with its
-- integer operators; LuaJIT has no such operators, so its text runs the same
-- loop on 64-bit integers (cdata) through its bit library.
local native = [[
local x, sum, acc = 88172645463325252, 0, 0
for i = 1, 3000000 do
  x = x ~ (x << 13)
  x = x ~ (x >> 7)
  x = x ~ (x << 17)
  local h = x ~ (x >> 33)
  h = h * 1099511628211
  h = h ~ (h >> 29)
  sum = sum + (h & 65535)
  acc = acc ~ (h << (i & 15))
end
return string.format("%d %d %d", x, sum, acc)
]]
local library = [[
local bxor, shl, shr, band = bit.bxor, bit.lshift, bit.rshift, bit.band
local x, sum, acc = 88172645463325252LL, 0LL, 0LL
for i = 1, 3000000 do
  x = bxor(x, shl(x, 13))
  x = bxor(x, shr(x, 7))
  x = bxor(x, shl(x, 17))
  local h = bxor(x, shr(x, 33))
  h = h * 1099511628211LL
  h = bxor(h, shr(h, 29))
  sum = sum + band(h, 65535)
  acc = bxor(acc, shl(h, band(i, 15)))
end
local function text(v) return (tostring(v):gsub("LL$", "")) end
return text(x) .. " " .. text(sum) .. " " .. text(acc)
]]
print(assert(load(bit and library or native))())
