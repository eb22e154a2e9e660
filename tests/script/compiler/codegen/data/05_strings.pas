var
  s, t: String;
  a: AnsiString;
  c: Char;
begin
  s := 'abc';
  t := s + 'def';
  WriteLn(t);
  WriteLn(IntToStr(Length(t)));
  WriteLn(Copy(t, 2, 3));
  WriteLn(IntToStr(Pos('cd', t)));
  s[1] := 'X';
  WriteLn(s);
  WriteLn(s[2] + s[3]);
  a := 'hello';
  a[5] := 'O';
  c := a[1];
  WriteLn(a + c);
  WriteLn(UpperCase('mixed') + LowerCase('CASE'));
  if s = 'Xbc' then WriteLn('equal');
  t := 'Xbd';
  if s < t then WriteLn('less');
  t := 'abcdef';
  Delete(t, 1, 3);
  WriteLn(t);
  Insert('--', t, 2);
  WriteLn(t);
  WriteLn('it''s' + #33);
end.
