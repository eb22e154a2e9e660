var
  i, n: Integer;
begin
  i := 0; n := 0;
  while i < 5 do
  begin
    i := i + 1;
    n := n + i;
  end;
  WriteLn(IntToStr(i) + ' ' + IntToStr(n));
  while False do WriteLn('never');
  repeat
    i := i - 2;
  until i < 0;
  WriteLn(IntToStr(i));
  i := 10;
  repeat i := i + 1 until True;
  WriteLn(IntToStr(i));
end.
