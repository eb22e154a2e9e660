var a: array of Integer; q: array[0..3] of Byte; d: Double; i, x: Integer; b: ShortInt; c: Cardinal; t: Boolean;
function Mix(n: Integer): Integer;
var k, s: Integer;
begin
  s := 0;
  for k := 1 to n do
    s := s + (k * 3) - (100 div (k - 150)) + (k xor 5);
  Result := s;
end;
begin
  SetArrayLength(a, 8);
  for i := 0 to 60 do
  begin
    a[i mod 8] := a[(i + 1) mod 8] + i * 2;
    q[i mod 4] := q[i mod 4] + 7;
    d := d * 0.5 + i / 3;
    c := c + Cardinal(i) * 5;
    t := (c >= i) and (d < 100.0);
    if t then b := b + 1;
  end;
  try
    x := Mix(200);
  except
    x := -1;
  end;
  x := x + a[b];
end.
