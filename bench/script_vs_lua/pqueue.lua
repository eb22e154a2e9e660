-- A priority queue of tasks (a name, a priority, a sequence number) kept as a
-- binary heap in an array of records: tasks pushed, sifted up and down by
-- swapping whole records, the top popped and its name checked. Records are
-- copied as the script's are (a record assignment copies its fields).
-- LuaJIT has no // operator: its text has each a // n written math.floor(a / n).
local native = [[
local heap, count = {}, 0

local function before(a, b)
  if a.prio ~= b.prio then return a.prio < b.prio end
  return a.seq < b.seq
end

local function copy(t) return { name = t.name, prio = t.prio, seq = t.seq } end

local function push(t)
  local k = count
  heap[k] = copy(t)
  count = count + 1
  while k > 0 do
    local up = k - 1
    local parent = up // 2
    if not before(heap[k], heap[parent]) then break end
    heap[k], heap[parent] = heap[parent], heap[k]
    k = parent
  end
end

local function pop()
  local t = copy(heap[0])
  count = count - 1
  heap[0] = copy(heap[count])
  local k = 0
  while true do
    local child = 2 * k + 1
    if child >= count then break end
    if child + 1 < count and before(heap[child + 1], heap[child]) then child = child + 1 end
    if not before(heap[child], heap[k]) then break end
    heap[k], heap[child] = heap[child], heap[k]
    k = child
  end
  return t
end

local seed, checksum, popped = 7, 0, 0
local t = { name = "", prio = 0, seq = 0 }
for round = 1, 60 do
  for i = 1, 3000 do
    seed = (seed * 1103 + 12345) % 65536
    t.name = "task" .. tostring(seed % 997)
    t.prio = seed % 1000
    t.seq = round * 10000 + i
    push(t)
  end
  while count > 0 do
    local top = pop()
    popped = popped + 1
    if top.name == "task42" then
      checksum = checksum + top.prio
    else
      checksum = (checksum + #top.name * top.seq) % 1000003
    end
  end
end
print(popped .. " " .. checksum)
]]
local portable = native:gsub("([%w_]+) // (%d+)", "math.floor(%1 / %2)")
assert(load(_VERSION == "Lua 5.4" and native or portable))()
