type
  TIntArray = array of Integer;
var
  a: TIntArray;
  s: array of String;
  i: Integer;
begin
  SetArrayLength(a, 4);
  for i := 0 to GetArrayLength(a) - 1 do a[i] := (i + 1) * 3;
  WriteLn(IntToStr(Length(a)) + ' ' + IntToStr(a[0] + a[3]));
  SetLength(a, 6);
  a[5] := 99;
  WriteLn(IntToStr(a[5]) + ' ' + IntToStr(a[4]) + ' ' + IntToStr(High(a)));
  SetLength(s, 2);
  s[0] := 'x'; s[1] := 'yz';
  WriteLn(s[0] + s[1]);
end.
