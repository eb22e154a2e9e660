var a: array of Integer;
procedure P(var x: Integer);
begin
  SetArrayLength(a, 100000);
  x := 5;
end;
begin
  SetArrayLength(a, 1);
  P(a[0]);
  a[0] := a[0] + 1;
end.
