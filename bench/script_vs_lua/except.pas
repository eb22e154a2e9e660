{ Parses a list of entries where some are bad: the parser raises on a bad
  entry and the loop catches it, counts it and goes on. }
var
  i, good, bad, total, v: Integer;
  entry: string;

function ParseEntry(const s: string): Integer;
var
  k, n: Integer;
begin
  n := 0;
  if Length(s) = 0 then RaiseException(erCustomError, 'empty entry');
  for k := 1 to Length(s) do
  begin
    if (s[k] < '0') or (s[k] > '9') then
      RaiseException(erCustomError, 'bad digit in ' + s);
    n := n * 10 + (Ord(s[k]) - Ord('0'));
  end;
  Result := n;
end;

begin
  good := 0; bad := 0; total := 0;
  for i := 1 to 60000 do
  begin
    if i mod 5 = 0 then entry := IntToStr(i) + 'x'
    else if i mod 11 = 0 then entry := ''
    else entry := IntToStr(i * 3);
    try
      v := ParseEntry(entry);
      total := (total + v) mod 1000003;
      good := good + 1;
    except
      bad := bad + 1;
      if Length(ExceptionParam) > 20 then total := total + 1;
    end;
  end;
  WriteLn(IntToStr(good) + ' ' + IntToStr(bad) + ' ' + IntToStr(total));
end.
