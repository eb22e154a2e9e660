var
  d: Double; e: Extended; s: Single; i: Integer;
begin
  d := 1.5;
  d := d * 3;
  WriteLn(FloatToStr(d));
  e := 10;
  e := e / 4;
  WriteLn(FloatToStr(e));
  s := 0.25;
  WriteLn(FloatToStr(s + d));
  i := Round(2.5) + Round(3.5) + Trunc(7.9);
  WriteLn(IntToStr(i));
  if d > 4 then WriteLn('gt');
  d := -d;
  WriteLn(FloatToStr(d));
end.
