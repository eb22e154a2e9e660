{ Breadth-first search over a grid with walls kept in a flat Integer array,
  the queue in another. }
var
  grid, dist, queue: array of Integer;
  w, h, i, x, y, head, tail, cur, nx, ny, k, total, run, seed: Integer;
  dx, dy: array[0..3] of Integer;
begin
  w := 120; h := 120;
  SetArrayLength(grid, w * h);
  SetArrayLength(dist, w * h);
  SetArrayLength(queue, w * h);
  dx[0] := 1; dy[0] := 0; dx[1] := -1; dy[1] := 0; dx[2] := 0; dy[2] := 1; dx[3] := 0; dy[3] := -1;
  seed := 5;
  for i := 0 to w * h - 1 do
  begin
    seed := (seed * 1103 + 12345) mod 65536;
    if seed mod 4 = 0 then grid[i] := 1 else grid[i] := 0;
  end;
  grid[0] := 0;
  total := 0;
  for run := 1 to 6 do
  begin
    for i := 0 to w * h - 1 do dist[i] := -1;
    dist[0] := 0; head := 0; tail := 1; queue[0] := 0;
    while head < tail do
    begin
      cur := queue[head]; head := head + 1;
      x := cur mod w; y := cur div w;
      for k := 0 to 3 do
      begin
        nx := x + dx[k]; ny := y + dy[k];
        if (nx >= 0) and (nx < w) and (ny >= 0) and (ny < h) then
          if (grid[ny * w + nx] = 0) and (dist[ny * w + nx] < 0) then
          begin
            dist[ny * w + nx] := dist[cur] + 1;
            queue[tail] := ny * w + nx;
            tail := tail + 1;
          end;
      end;
    end;
    total := total + tail + dist[(h - 1) * w + w - 1];
  end;
  WriteLn(IntToStr(total));
end.
