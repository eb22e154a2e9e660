{ A loop whose test calls a function, in a procedure: the test's flag is pushed once before
  the loop and the jump back lands after it, so the call's sequence starts where the jump
  lands (where it started with the flag's push, no pass through the loop ran its plan). }
var pos: Integer;

function Next: Integer;
begin
  Result := pos mod 7;
end;

function Count: Integer;
begin
  Result := 0;
  while Next < 6 do
  begin
    Result := Result + 1;
    pos := pos + 1;
  end;
end;

var i, total: Integer;
begin
  total := 0;
  for i := 1 to 300 do
  begin
    pos := i;
    total := total + Count;
  end;
  WriteLn(IntToStr(total));
end.
