-- Counts the solutions of the N-queens problem by recursion, with the
-- board state in arrays handed down.
local n, solutions = 10, 0
local function place(row, cols, d1, d2)
  if row == n then solutions = solutions + 1; return end
  for c = 0, n - 1 do
    if not cols[c] and not d1[row + c] and not d2[row - c + n - 1] then
      cols[c] = true; d1[row + c] = true; d2[row - c + n - 1] = true
      place(row + 1, cols, d1, d2)
      cols[c] = false; d1[row + c] = false; d2[row - c + n - 1] = false
    end
  end
end
local cols, diag1, diag2 = {}, {}, {}
for i = 0, 2 * n do cols[i] = false; diag1[i] = false; diag2[i] = false end
place(0, cols, diag1, diag2)
print(solutions)
