{ Fills named placeholders in lines of text with Pos, Copy, Delete
  and Insert, the values upper-cased, trimmed or made from numbers. }
var
  templates: array[0..3] of string;
  names: array[0..4] of string;
  s, key, val: string;
  r, p, q, total: Integer;
begin
  templates[0] := 'Hello {name}, you have {n} new letters.';
  templates[1] := '{name} looks at {other} and says: "{n} is enough".';
  templates[2] := 'The {name} of {other}: chapter {n}';
  templates[3] := 'Nothing to replace here at all, just words';
  names[0] := 'Aoi'; names[1] := 'ren'; names[2] := 'Mika'; names[3] := 'sora'; names[4] := 'Kei';
  total := 0;
  for r := 1 to 20000 do
  begin
    s := templates[r mod 4];
    p := Pos('{', s);
    while p > 0 do
    begin
      q := Pos('}', s);
      key := Copy(s, p + 1, q - p - 1);
      if key = 'name' then val := UpperCase(names[r mod 5])
      else if key = 'other' then val := Trim('  ' + names[(r + 2) mod 5] + ' ')
      else val := IntToStr(r mod 97);
      Delete(s, p, q - p + 1);
      Insert(val, s, p);
      p := Pos('{', s);
    end;
    total := total + Length(s);
    if r mod 5000 = 0 then WriteLn(s);
  end;
  WriteLn(IntToStr(total));
end.
