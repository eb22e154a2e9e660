{ Builds a text of about 1 MB of lines "key=value;", then scans it: finds
  each line's end with Pos on the rest, takes the line with Copy, and adds
  up the values of the keys that start with "item". }
var
  text, line, rest, key: string;
  i, p, eq, start, total, lines, found: Integer;
begin
  text := '';
  for i := 1 to 40000 do
  begin
    if i mod 3 = 0 then
      text := text + 'item' + IntToStr(i) + '=' + IntToStr(i mod 97) + ';' + #10
    else
      text := text + 'name' + IntToStr(i) + '=some longer text here ' + IntToStr(i) + ';' + #10;
  end;
  total := 0;
  lines := 0;
  start := 1;
  while start <= Length(text) do
  begin
    rest := Copy(text, start, 80);
    p := Pos(#10, rest);
    if p = 0 then Break;
    line := Copy(rest, 1, p - 1);
    start := start + p;
    lines := lines + 1;
    eq := Pos('=', line);
    key := Copy(line, 1, eq - 1);
    if Copy(key, 1, 4) = 'item' then
      total := total + StrToInt(Copy(line, eq + 1, Length(line) - eq - 1));
  end;
  found := 0;
  for i := 1 to 200 do
    if Pos('name' + IntToStr(i * 191) + '=', text) > 0 then
      found := found + 1;
  WriteLn(IntToStr(Length(text)) + ' ' + IntToStr(lines) + ' ' + IntToStr(total) + ' ' + IntToStr(found));
end.
