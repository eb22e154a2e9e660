var
  a, b: Int64;
begin
  a := 4000000000;
  b := a * 3;
  WriteLn(IntToStr(b));
  b := b - 12000000001;
  WriteLn(IntToStr(b));
  a := 9223372036854775807;
  WriteLn(IntToStr(a));
  WriteLn(IntToStr(a div 1000000000000));
  if a > 2147483647 then WriteLn('big');
end.
