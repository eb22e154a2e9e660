{ Builds names of random letters a character at a time, sorts them by
  insertion in an array of strings, and sums their lengths by position. }
var
  names: array of string;
  i, j, n, seed: Integer;
  t: string;
  total: Integer;
function NextName: string;
var k, len: Integer;
begin
  Result := '';
  seed := (seed * 1103 + 12345) mod 65536;
  len := 3 + seed mod 8;
  for k := 1 to len do
  begin
    seed := (seed * 1103 + 12345) mod 65536;
    Result := Result + Chr(97 + seed mod 26);
  end;
end;
begin
  seed := 7; n := 1500;
  SetArrayLength(names, n);
  for i := 0 to n - 1 do names[i] := NextName;
  for i := 1 to n - 1 do
  begin
    t := names[i];
    j := i - 1;
    while j >= 0 do
    begin
      if names[j] <= t then break;
      names[j + 1] := names[j];
      j := j - 1;
    end;
    names[j + 1] := t;
  end;
  total := 0;
  for i := 0 to n - 1 do total := total + Length(names[i]) * (i mod 7);
  WriteLn(names[0] + ' ' + names[n - 1] + ' ' + IntToStr(total));
end.
