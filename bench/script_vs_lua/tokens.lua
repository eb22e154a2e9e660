-- Splits a text into words a character at a time and counts each distinct
-- word in a list searched from the start.
local parts = {}
for r = 1, 300 do parts[#parts + 1] = "the quick brown fox " .. (r % 17) .. " jumps over the lazy dog, and the cat sat. " end
local text = table.concat(parts)
local words, counts = {}, {}
local nwords, word, total, longest = 0, "", 0, 0
for i = 1, #text do
  local c = text:sub(i, i)
  if (c >= "a" and c <= "z") or (c >= "0" and c <= "9") then
    word = word .. c
  elseif word ~= "" then
    total = total + 1
    if #word > longest then longest = #word end
    local found = false
    for k = 0, nwords - 1 do
      if words[k] == word then counts[k] = counts[k] + 1; found = true; break end
    end
    if not found then words[nwords] = word; counts[nwords] = 1; nwords = nwords + 1 end
    word = ""
  end
end
print(total .. " " .. nwords .. " " .. longest .. " " .. counts[0])
