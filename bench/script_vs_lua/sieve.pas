var
  flags: array of Boolean;
  i, k, count, pass, n: Integer;
begin
  n := 400000;
  for pass := 1 to 1 do
  begin
    SetArrayLength(flags, n + 1);
    for i := 2 to n do
      flags[i] := True;
    count := 0;
    for i := 2 to n do
      if flags[i] then
      begin
        count := count + 1;
        k := i + i;
        while k <= n do
        begin
          flags[k] := False;
          k := k + i;
        end;
      end;
  end;
  WriteLn(IntToStr(count));
end.
