var
  x, y, iter, inside, size: Integer;
  cr, ci, zr, zi, tr: Double;
begin
  size := 250;
  inside := 0;
  for y := 0 to size - 1 do
    for x := 0 to size - 1 do
    begin
      cr := 2.0 * x / size - 1.5;
      ci := 2.0 * y / size - 1.0;
      zr := 0.0;
      zi := 0.0;
      iter := 0;
      while (iter < 50) and (zr * zr + zi * zi <= 4.0) do
      begin
        tr := zr * zr - zi * zi + cr;
        zi := 2.0 * zr * zi + ci;
        zr := tr;
        iter := iter + 1;
      end;
      if iter = 50 then
        inside := inside + 1;
    end;
  WriteLn(IntToStr(inside));
end.
