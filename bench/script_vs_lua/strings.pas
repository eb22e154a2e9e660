var
  s: string;
  i, found, p: Integer;
begin
  s := '';
  for i := 1 to 100000 do
    s := s + '<' + IntToStr(i) + '>';
  found := 0;
  for i := 1 to 300 do
  begin
    p := Pos('<' + IntToStr(i * 37) + '>', s);
    if p > 0 then
      if Copy(s, p + 1, Length(IntToStr(i * 37))) = IntToStr(i * 37) then
        found := found + 1;
  end;
  WriteLn(IntToStr(Length(s)) + ' ' + IntToStr(found));
end.
