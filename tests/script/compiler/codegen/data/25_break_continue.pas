type
  TRec = record
    V: Integer;
  end;
var
  i, j, n: Integer;
  r: TRec;
  s: String;

function Depth: Integer;
var k, total: Integer;
begin
  total := 0;
  for k := 1 to 5 do
  begin
    case k of
      2: continue;
      4: case k * 2 of
           8: break;
         end;
    end;
    total := total + k;
  end;
  Result := total * 100 + k;
end;

begin
  s := '';
  for i := 1 to 10 do
  begin
    if i mod 2 = 0 then continue;
    if i > 7 then break;
    s := s + IntToStr(i);
  end;
  WriteLn(s);
  n := 0;
  i := 0;
  while True do
  begin
    i := i + 1;
    case i of
      1, 2: continue;
      3: with r do
         begin
           V := i;
           if V = 3 then continue;
         end;
      6: break;
    end;
    n := n + i;
  end;
  WriteLn(IntToStr(n) + ' ' + IntToStr(i) + ' ' + IntToStr(r.V));
  WriteLn(IntToStr(Depth));
  n := 0;
  for i := 1 to 3 do
    for j := 1 to 3 do
    begin
      if j = 2 then break;
      n := n + 10 * i + j;
    end;
  WriteLn(IntToStr(n));
  repeat
    n := n - 1;
    case n of
      60: continue;
      58: break;
    end;
  until n < 0;
  WriteLn(IntToStr(n));
end.
