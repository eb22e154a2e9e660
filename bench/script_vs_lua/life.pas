{ Conway's game of life on a 2-D grid with a border, a fixed number of
  generations from a generated start. }
const
  W = 64;
  H = 48;
type
  TGrid = array[0..H + 1] of array[0..W + 1] of Integer;
var
  grid, next: TGrid;
  x, y, gen, n, alive, seed: Integer;
begin
  seed := 7;
  for y := 1 to H do
    for x := 1 to W do
    begin
      seed := (seed * 75 + 74) mod 65537;
      if seed mod 3 = 0 then grid[y][x] := 1 else grid[y][x] := 0;
    end;
  for gen := 1 to 200 do
  begin
    for y := 1 to H do
      for x := 1 to W do
      begin
        n := grid[y - 1][x - 1] + grid[y - 1][x] + grid[y - 1][x + 1] +
             grid[y][x - 1] + grid[y][x + 1] +
             grid[y + 1][x - 1] + grid[y + 1][x] + grid[y + 1][x + 1];
        if (n = 3) or ((n = 2) and (grid[y][x] = 1)) then next[y][x] := 1
        else next[y][x] := 0;
      end;
    grid := next;
  end;
  alive := 0;
  for y := 1 to H do
    for x := 1 to W do
      alive := alive + grid[y][x];
  WriteLn(IntToStr(alive));
end.
