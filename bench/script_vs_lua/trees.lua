-- Builds trees whose nodes keep their children's indexes in small
-- arrays, walks them, and drops them; many small arrays come and go.
local nodes, count

local function addNode(value)
  count = count + 1
  nodes[count] = { value = value, kids = {} }
  return count
end

local function build(parent, depth, seed)
  if depth == 0 then return end
  local nk = 1 + seed % 4
  local kids = {}
  nodes[parent].kids = kids
  for k = 0, nk - 1 do
    local child = addNode((seed * 31 + k * 7) % 1000)
    kids[k + 1] = child
    build(child, depth - 1, (seed * 17 + k * 13 + 5) % 101)
  end
end

local function walk(index)
  local node = nodes[index]
  local result = node.value
  for k = 1, #node.kids do
    result = (result + walk(node.kids[k])) % 1000003
  end
  return result
end

local total = 0
for round = 1, 120 do
  nodes = {}
  count = 0
  local i = addNode(round)
  build(i, 8, round)
  total = (total + walk(i) + count) % 1000003
end
print(string.format("%d %d", total, count))
