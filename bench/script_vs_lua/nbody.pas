type
  TBody = record
    x, y, vx, vy, mass: Double;
  end;
var
  bodies: array of TBody;
  i, j, step, n: Integer;
  dx, dy, d2, f, dt, e: Double;
begin
  n := 40;
  SetArrayLength(bodies, n);
  for i := 0 to n - 1 do
  begin
    bodies[i].x := (i mod 7) * 1.5 + i * 0.25;
    bodies[i].y := (i mod 5) * 2.0 - i * 0.125;
    bodies[i].vx := 0.0;
    bodies[i].vy := 0.0;
    bodies[i].mass := 1.0 + (i mod 3);
  end;
  dt := 0.001;
  for step := 1 to 400 do
  begin
    for i := 0 to n - 1 do
      for j := i + 1 to n - 1 do
      begin
        dx := bodies[j].x - bodies[i].x;
        dy := bodies[j].y - bodies[i].y;
        d2 := dx * dx + dy * dy + 0.01;
        f := dt / (d2 * Sqrt(d2));
        bodies[i].vx := bodies[i].vx + dx * bodies[j].mass * f;
        bodies[i].vy := bodies[i].vy + dy * bodies[j].mass * f;
        bodies[j].vx := bodies[j].vx - dx * bodies[i].mass * f;
        bodies[j].vy := bodies[j].vy - dy * bodies[i].mass * f;
      end;
    for i := 0 to n - 1 do
    begin
      bodies[i].x := bodies[i].x + dt * bodies[i].vx;
      bodies[i].y := bodies[i].y + dt * bodies[i].vy;
    end;
  end;
  e := 0.0;
  for i := 0 to n - 1 do
    e := e + 0.5 * bodies[i].mass * (bodies[i].vx * bodies[i].vx + bodies[i].vy * bodies[i].vy);
  WriteLn(IntToStr(Trunc(e * 1000)));
end.
