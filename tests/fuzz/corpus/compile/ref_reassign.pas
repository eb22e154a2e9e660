var a, b: array of Integer;
procedure P(var x: Integer);
begin
  a := b;
  x := 7;
end;
begin
  SetArrayLength(a, 1);
  SetArrayLength(b, 1);
  P(a[0]);
  a[0] := a[0] + 1;
end.
