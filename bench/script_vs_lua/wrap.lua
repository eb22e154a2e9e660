-- Wraps a long text into lines of several widths, word by word, building
-- the wrapped text.
local parts = {}
for r = 1, 400 do parts[#parts + 1] = "Lorem ipsum dolor sit amet " .. r .. " consectetur adipiscing elit sed do eiusmod tempor. " end
local text = table.concat(parts)
local total = 0
for width = 30, 45 do
  local line, lines, out = "", 0, {}
  local outlen = 0
  local i = 1
  while i <= #text do
    local p = i
    while p <= #text and text:sub(p, p) ~= " " do p = p + 1 end
    local word = text:sub(i, p - 1)
    i = p + 1
    if #line + #word + 1 > width then
      out[#out + 1] = line .. "\n"; outlen = outlen + #line + 1
      lines = lines + 1
      line = word
    elseif line == "" then line = word
    else line = line .. " " .. word end
  end
  total = total + lines + outlen
end
print(total)
