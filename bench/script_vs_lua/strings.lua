-- Lua's own way to append in a loop is a buffer table; repeated s = s .. x copies the
-- whole string each time (over ten minutes here), which would measure nothing useful.
local buf = {}
for i = 1, 100000 do
  buf[#buf + 1] = '<' .. tostring(i) .. '>'
end
local s = table.concat(buf)
local found = 0
for i = 1, 300 do
  local t = tostring(i * 37)
  local p = string.find(s, '<' .. t .. '>', 1, true)
  if p then
    if string.sub(s, p + 1, p + #t) == t then found = found + 1 end
  end
end
print(#s .. ' ' .. found)
