var
  i, total: Integer;

function Step(a: Integer): Integer;
begin
  Result := a + 1;
end;

begin
  total := 0;
  for i := 1 to 1000000 do
    total := Step(total);
  WriteLn(IntToStr(total));
end.
