-- Edits a long text: inserts tags around every "and", deletes them again in
-- another pass, and builds a report line by line.
local function insert(sub, s, p) return s:sub(1, p - 1) .. sub .. s:sub(p) end
local function delete(s, p, n) return s:sub(1, p - 1) .. s:sub(p + n) end
local s = ""
for i = 1, 1200 do
  s = s .. "word" .. i .. " and another " .. (i * 7) .. " "
end
local edits = 0
for round = 1, 3 do
  local p, n = 1, 0
  while p <= #s - 3 do
    if s:sub(p, p) == "a" and s:sub(p + 1, p + 1) == "n" and s:sub(p + 2, p + 2) == "d" then
      s = insert("<b>", s, p)
      s = insert("</b>", s, p + 6)
      p = p + 10
      n = n + 1
    else
      p = p + 1
    end
  end
  edits = edits + n
  p = s:find("<b>", 1, true)
  while p do
    s = delete(s, p, 3)
    s = delete(s, p + 3, 4)
    edits = edits + 1
    p = s:find("<b>", 1, true)
  end
end
local parts = {}
for i = 1, 20000 do
  parts[#parts + 1] = "line " .. i .. ": "
  if i % 2 == 0 then parts[#parts + 1] = "even" else parts[#parts + 1] = "odd" end
  parts[#parts + 1] = "\n"
end
local report = table.concat(parts)
print(string.format("%d %d %d %s", #s, edits, #report, s:sub(1, 30)))
