{ A small stack-less register machine: each instruction is four Integers
  (opcode, a, b, c) in one array; the program sums a series in a loop. }
const
  OP_LOADI = 0; OP_ADD = 1; OP_SUB = 2; OP_MUL = 3; OP_MOD = 4;
  OP_JNZ = 5; OP_JMP = 6; OP_HALT = 7; OP_ADDI = 8;
var
  code: array of Integer;
  regs: array[0..7] of Integer;
  n, pc, op, steps: Integer;

procedure Emit(op, a, b, c: Integer);
begin
  SetArrayLength(code, (n + 1) * 4);
  code[n * 4] := op;
  code[n * 4 + 1] := a;
  code[n * 4 + 2] := b;
  code[n * 4 + 3] := c;
  n := n + 1;
end;

begin
  n := 0;
  Emit(OP_LOADI, 0, 0, 0);        { r0 := 0        sum }
  Emit(OP_LOADI, 1, 300000, 0);   { r1 := 300000   counter }
  Emit(OP_LOADI, 2, 7, 0);        { r2 := 7 }
  Emit(OP_LOADI, 3, 1000003, 0);  { r3 := modulus }
  Emit(OP_MUL, 4, 1, 2);          { 4: r4 := r1 * r2 }
  Emit(OP_ADD, 0, 0, 4);          { r0 := r0 + r4 }
  Emit(OP_MOD, 0, 0, 3);          { r0 := r0 mod r3 }
  Emit(OP_ADDI, 1, 1, -1);        { r1 := r1 - 1 }
  Emit(OP_JNZ, 1, 4, 0);          { if r1 <> 0 goto 4 }
  Emit(OP_HALT, 0, 0, 0);
  pc := 0;
  steps := 0;
  while True do
  begin
    op := code[pc * 4];
    steps := steps + 1;
    case op of
      OP_LOADI: begin regs[code[pc * 4 + 1]] := code[pc * 4 + 2]; pc := pc + 1; end;
      OP_ADD: begin regs[code[pc * 4 + 1]] := regs[code[pc * 4 + 2]] + regs[code[pc * 4 + 3]]; pc := pc + 1; end;
      OP_SUB: begin regs[code[pc * 4 + 1]] := regs[code[pc * 4 + 2]] - regs[code[pc * 4 + 3]]; pc := pc + 1; end;
      OP_MUL: begin regs[code[pc * 4 + 1]] := regs[code[pc * 4 + 2]] * regs[code[pc * 4 + 3]]; pc := pc + 1; end;
      OP_MOD: begin regs[code[pc * 4 + 1]] := regs[code[pc * 4 + 2]] mod regs[code[pc * 4 + 3]]; pc := pc + 1; end;
      OP_ADDI: begin regs[code[pc * 4 + 1]] := regs[code[pc * 4 + 2]] + code[pc * 4 + 3]; pc := pc + 1; end;
      OP_JNZ: if regs[code[pc * 4 + 1]] <> 0 then pc := code[pc * 4 + 2] else pc := pc + 1;
      OP_JMP: pc := code[pc * 4 + 1];
      OP_HALT: Break;
    end;
  end;
  WriteLn(IntToStr(regs[0]) + ' ' + IntToStr(steps));
end.
