-- Builds a text of about 1 MB of lines "key=value;", then scans it: finds
-- each line's end in the rest, takes the line, and adds up the values of
-- the keys that start with "item".
local parts = {}
for i = 1, 40000 do
  if i % 3 == 0 then
    parts[#parts + 1] = "item" .. i .. "=" .. (i % 97) .. ";\n"
  else
    parts[#parts + 1] = "name" .. i .. "=some longer text here " .. i .. ";\n"
  end
end
local text = table.concat(parts)
local total, lines, start = 0, 0, 1
while start <= #text do
  local rest = text:sub(start, start + 79)
  local p = rest:find("\n", 1, true)
  if not p then break end
  local line = rest:sub(1, p - 1)
  start = start + p
  lines = lines + 1
  local eq = line:find("=", 1, true)
  local key = line:sub(1, eq - 1)
  if key:sub(1, 4) == "item" then
    total = total + tonumber(line:sub(eq + 1, #line - 1))
  end
end
local found = 0
for i = 1, 200 do
  if text:find("name" .. (i * 191) .. "=", 1, true) then found = found + 1 end
end
print(string.format("%d %d %d %d", #text, lines, total, found))
