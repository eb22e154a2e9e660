var
  v, w: Variant;
  s: String;
  p: PChar;
  i: Integer;
begin
  v := 5;
  v := v + 1;
  WriteLn(IntToStr(v));
  w := 'text';
  s := w;
  WriteLn(s + IntToStr(v * 2));
  v := 2.5;
  if v > 2 then WriteLn('v > 2');
  p := nil;
  p := 'pchar';
  s := p;
  WriteLn(s);
  i := v;
  WriteLn(IntToStr(i));
end.
