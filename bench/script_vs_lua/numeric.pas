{ Int64 and Double arithmetic: a Park-Miller generator with 64-bit sums,
  a Leibniz series and a numeric integral. }
var
  x, sum, sq: Int64;
  i, hits: Integer;
  pi, h, t, area, px, py: Double;
begin
  x := 1;
  sum := 0;
  sq := 0;
  hits := 0;
  for i := 1 to 400000 do
  begin
    x := (x * 48271) mod 2147483647;
    sum := sum + x;
    sq := (sq + (x mod 1000000) * (x mod 1000000)) mod 1000000000000;
    px := (x mod 10000) / 10000.0;
    x := (x * 48271) mod 2147483647;
    py := (x mod 10000) / 10000.0;
    if px * px + py * py <= 1.0 then hits := hits + 1;
  end;
  pi := 0.0;
  for i := 0 to 400000 do
    if i mod 2 = 0 then pi := pi + 4.0 / (2 * i + 1)
    else pi := pi - 4.0 / (2 * i + 1);
  area := 0.0;
  h := 1.0 / 200000;
  for i := 0 to 199999 do
  begin
    t := (i + 0.5) * h;
    area := area + h * (t * t * t - 2.0 * t + 3.0);
  end;
  WriteLn(IntToStr(sum) + ' ' + IntToStr(sq) + ' ' + IntToStr(hits) + ' ' +
    IntToStr(Trunc(pi * 1000000)) + ' ' + IntToStr(Trunc(area * 1000000)));
end.
