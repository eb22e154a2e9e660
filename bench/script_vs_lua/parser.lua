-- Evaluates arithmetic expressions with a recursive-descent parser that
-- reads the text a character at a time through a Peek function.
local src, pos = "", 1
local function peek()
  if pos <= #src then return src:sub(pos, pos) else return "\0" end
end
local parseExpr
local function parseNumber()
  local r = 0
  while peek() >= "0" and peek() <= "9" do
    r = r * 10 + string.byte(peek()) - 48
    pos = pos + 1
  end
  return r
end
local function parseFactor()
  if peek() == "(" then
    pos = pos + 1
    local r = parseExpr()
    pos = pos + 1
    return r
  elseif peek() == "-" then
    pos = pos + 1
    return -parseFactor()
  else
    return parseNumber()
  end
end
local function tdiv(a, b) local q = math.floor(a / b); if q < 0 and q * b ~= a then q = q + 1 end; return q end
local function tmod(a, b) return a - tdiv(a, b) * b end
local function parseTerm()
  local r = parseFactor()
  while peek() == "*" or peek() == "/" or peek() == "%" do
    local op = peek()
    pos = pos + 1
    local v = parseFactor()
    if op == "*" then r = r * v
    elseif v ~= 0 then
      if op == "/" then r = tdiv(r, v) else r = tmod(r, v) end
    end
  end
  return r
end
parseExpr = function()
  local r = parseTerm()
  while peek() == "+" or peek() == "-" do
    local op = peek()
    pos = pos + 1
    local v = parseTerm()
    if op == "+" then r = r + v else r = r - v end
  end
  return r
end
local total = 0
for r = 1, 3000 do
  src = "(" .. r .. "+3)*(7-2)%1000+" .. (r % 13) .. "*(-4+((2)))-(" .. r .. "/7)"
  pos = 1
  total = total + parseExpr()
end
print(total)
