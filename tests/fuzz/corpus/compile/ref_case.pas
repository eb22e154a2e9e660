var code: array of Integer; t: AnsiString; u: string; b: Byte; i, k, s, op: Integer;
begin
  SetArrayLength(code, 8);
  for i := 0 to 7 do code[i] := (i * 5) mod 9 - 1;
  t := 'abcdefxyz0';
  u := 'fedcba98';
  for i := 1 to 200 do
  begin
    op := code[i mod 8];
    b := i mod 7;
    case op of
      -1: s := s + 1;
      0: s := s * 3 mod 1000;
      1: s := s - 4;
      2: case b of 0: s := s + 1; 1: s := s + 2; 2: s := s + 3; 3: s := s + 4; end;
      3: begin s := s + 6; op := 0; end;
      5: s := s xor 5;
      6..7: s := s + op;
    else
      s := s + 100;
    end;
    k := i mod 10 + 1;
    case t[k] of 'a': s := s + 1; 'b': s := s + 2; 'c': s := s + 3; 'd': ; 'e': s := s - 1; end;
    case u[i mod 8 + 1] of 'a': s := s + 7; 'b': s := s - 7; 'c': s := s + 8; 'd': s := s - 8; end;
  end;
  for i := 0 to 9 do
    case i of 0: s := s + 1; 1: s := s + 2; 2: s := s + 3; 3: s := s + code[i + 5]; end;
end.
