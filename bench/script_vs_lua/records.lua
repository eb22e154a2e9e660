-- Sorts an array of records (a name, an age, a score) by a bubble sort that
-- swaps whole records through a variable.
local n, seed = 400, 3
local people = {}
for i = 0, n - 1 do
  seed = (seed * 1103 + 12345) % 65536
  people[i] = { name = "P" .. (seed % 1000), age = 18 + seed % 60, score = (seed % 1000) / 10.0 }
end
for i = 0, n - 2 do
  for j = 0, n - 2 - i do
    local a, b = people[j], people[j + 1]
    if a.age > b.age or (a.age == b.age and a.score > b.score) then
      people[j] = { name = b.name, age = b.age, score = b.score }
      people[j + 1] = { name = a.name, age = a.age, score = a.score }
    end
  end
end
local sum = 0
for i = 0, n - 1 do sum = sum + people[i].score * (i % 5) end
print(people[0].name .. " " .. people[n - 1].name .. " " .. math.floor(sum + 0.5))
