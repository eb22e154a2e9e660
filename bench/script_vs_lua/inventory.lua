-- An inventory of items kept in a record with an array of records, changed
-- through procedures taking it as a var or const parameter.
local inv = { items = {}, count = 0, gold = 1000 }
local names = { [0] = "sword", "shield", "potion", "ether", "arrow", "bow", "ring", "map" }
local function findItem(inv, name)
  for i = 0, inv.count - 1 do
    if inv.items[i].name == name then return i end
  end
  return -1
end
local function addItem(inv, name, qty, price)
  local k = findItem(inv, name)
  if k < 0 then
    k = inv.count
    inv.items[k] = { name = name, qty = 0, price = price }
    inv.count = inv.count + 1
  end
  inv.items[k].qty = inv.items[k].qty + qty
  inv.gold = inv.gold - qty * price
end
local function sell(inv, name, qty)
  local k = findItem(inv, name)
  if k >= 0 and inv.items[k].qty >= qty then
    inv.items[k].qty = inv.items[k].qty - qty
    inv.gold = inv.gold + qty * inv.items[k].price * 1.2
    return true
  end
  return false
end
local seed = 1
for r = 1, 60000 do
  seed = (seed * 1103 + 12345) % 65536
  if seed % 3 == 0 then sell(inv, names[seed % 8], 1 + seed % 3)
  else addItem(inv, names[seed % 8], 1 + seed % 5, 1.0 + (seed % 8) * 2.5) end
end
print(inv.count .. " " .. inv.items[0].qty .. " " .. string.format("%d", math.floor(inv.gold + 0.5)))
