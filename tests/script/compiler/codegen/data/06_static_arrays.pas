var
  a: array[1..5] of Integer;
  m: array[0..2] of array[0..2] of Integer;
  i, j, sum: Integer;
begin
  for i := 1 to 5 do a[i] := i * i;
  sum := 0;
  for i := 1 to 5 do sum := sum + a[i];
  WriteLn(IntToStr(sum) + ' ' + IntToStr(a[3]));
  for i := 0 to 2 do
    for j := 0 to 2 do
      m[i][j] := i * 10 + j;
  WriteLn(IntToStr(m[2][1]) + ' ' + IntToStr(m[1][2]));
  i := 2; j := 0;
  m[i][j] := m[i][j] + 100;
  WriteLn(IntToStr(m[2][0]));
  WriteLn(IntToStr(Low(a)) + '..' + IntToStr(High(a)));
end.
