-- A small register machine: each instruction is four integers
-- (opcode, a, b, c) in one array; the program sums a series in a loop.
local OP_LOADI, OP_ADD, OP_SUB, OP_MUL, OP_MOD, OP_JNZ, OP_JMP, OP_HALT, OP_ADDI = 0, 1, 2, 3, 4, 5, 6, 7, 8
local code = {}
local n = 0
local function emit(op, a, b, c)
  code[n * 4 + 1] = op
  code[n * 4 + 2] = a
  code[n * 4 + 3] = b
  code[n * 4 + 4] = c
  n = n + 1
end
local regs = { [0] = 0, 0, 0, 0, 0, 0, 0, 0 }
emit(OP_LOADI, 0, 0, 0)
emit(OP_LOADI, 1, 300000, 0)
emit(OP_LOADI, 2, 7, 0)
emit(OP_LOADI, 3, 1000003, 0)
emit(OP_MUL, 4, 1, 2)
emit(OP_ADD, 0, 0, 4)
emit(OP_MOD, 0, 0, 3)
emit(OP_ADDI, 1, 1, -1)
emit(OP_JNZ, 1, 4, 0)
emit(OP_HALT, 0, 0, 0)
local pc, steps = 0, 0
while true do
  local base = pc * 4
  local op = code[base + 1]
  steps = steps + 1
  if op == OP_LOADI then regs[code[base + 2]] = code[base + 3]; pc = pc + 1
  elseif op == OP_ADD then regs[code[base + 2]] = regs[code[base + 3]] + regs[code[base + 4]]; pc = pc + 1
  elseif op == OP_SUB then regs[code[base + 2]] = regs[code[base + 3]] - regs[code[base + 4]]; pc = pc + 1
  elseif op == OP_MUL then regs[code[base + 2]] = regs[code[base + 3]] * regs[code[base + 4]]; pc = pc + 1
  elseif op == OP_MOD then regs[code[base + 2]] = regs[code[base + 3]] % regs[code[base + 4]]; pc = pc + 1
  elseif op == OP_ADDI then regs[code[base + 2]] = regs[code[base + 3]] + code[base + 4]; pc = pc + 1
  elseif op == OP_JNZ then
    if regs[code[base + 2]] ~= 0 then pc = code[base + 3] else pc = pc + 1 end
  elseif op == OP_JMP then pc = code[base + 2]
  elseif op == OP_HALT then break
  end
end
print(string.format("%d %d", regs[0], steps))
