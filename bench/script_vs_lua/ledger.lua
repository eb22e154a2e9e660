-- A shop's ledger over sixteen years: each day every item's stock moves by a signed
-- change, sales are priced in money (kept as whole cents), parcels are weighed in
-- quarter kilograms, and the totals are checked. LuaJIT has neither // nor the bit
-- operators: its text has each a // n written math.floor(a / n), a >> n as a // 2^n
-- and a & 7 as a % 8.
local native = [[
local function idiv(a, b) -- a quotient truncated toward zero, as the script's div
  local q = a // b
  if q < 0 and q * b ~= a then q = q + 1 end
  return q
end
local fmod = math.fmod
local n = 500
local price, stock, weight, trend = {}, {}, {}, {}
local seed = 11
for i = 0, n - 1 do
  seed = (seed * 1103 + 12345) % 65536
  price[i] = seed % 5000             -- cents
  stock[i] = 100 + seed % 400
  weight[i] = (1 + seed % 40) * 0.25
  trend[i] = seed % 7 - 3
end
local revenue, cost, load, heavy, mood = 0, 0, 0.0, 0, 0
for day = 1, 6000 do
  mood = fmod(mood * 3 + day, 11) - 5
  for i = 0, n - 1 do
    local change = trend[i] + mood
    local have = stock[i]
    local want = (have >> 3) + (day & 7)
    if change < 0 then
      want = want + (-change)
    else
      want = want - (want >> 2)
    end
    local sold
    if want > have then sold = have else sold = want end
    stock[i] = have - sold
    local each = price[i]
    revenue = revenue + each * sold
    local parcel = weight[i] * sold
    load = load + parcel
    if parcel > 20 then heavy = heavy + 1 end
    if stock[i] < 50 then
      stock[i] = stock[i] + 250
      cost = cost + each * 150
    end
    trend[i] = idiv(trend[i] * 5 + change, 6)
  end
  if load > 100000 then load = load - 100000 end
end
local margin = revenue - cost
return string.format("%d %d %d %d %d", revenue // 100, cost // 100, margin // 100, math.floor(load * 4), heavy)
]]
local portable = native:gsub("([%w_]+) >> (%d)", function(a, n) return a .. " // " .. 2 ^ n end)
  :gsub("([%w_]+) & 7", "%1 %% 8"):gsub("([%w_]+) // ([%w_.]+)", "math.floor(%1 / %2)")
print(assert(load(_VERSION == "Lua 5.4" and native or portable))())
