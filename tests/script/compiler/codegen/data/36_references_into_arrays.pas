{ A var parameter or a with on an array element keeps the element's block alive:
  resizing or reassigning the array meanwhile gives the array new storage, and the
  write through the reference lands in the old block, which goes with the reference. }
type
  TItem = record
    N: Integer;
    S: String;
  end;
var
  a, b: array of Integer;
  items: array of TItem;
  grid: array of array of Integer;

procedure Bump(var x: Integer);
begin
  x := x + 1;
end;

procedure Grow(var x: Integer);
begin
  SetArrayLength(a, 100000);
  x := 5;
end;

procedure Rebind(var x: Integer);
begin
  a := b;
  x := 7;
end;

procedure PassOn(var x: Integer);
begin
  Grow(x);
  x := x + 10;
  WriteLn('passed on: ' + IntToStr(x));
end;

procedure DropGrid(var x: Integer);
begin
  SetArrayLength(grid, 0);
  x := 8;
  WriteLn('cell after drop: ' + IntToStr(x));
end;

procedure Named(var it: TItem);
begin
  SetArrayLength(items, 0);
  it.S := it.S + '!';
  WriteLn('named: ' + it.S);
end;

begin
  SetArrayLength(a, 1);
  a[0] := 1;
  Bump(a[0]);
  WriteLn('bumped: ' + IntToStr(a[0]));
  Grow(a[0]);
  WriteLn('grown: ' + IntToStr(a[0]) + ' ' + IntToStr(GetArrayLength(a)));

  SetArrayLength(a, 1);
  SetArrayLength(b, 1);
  a[0] := 1;
  b[0] := 3;
  Rebind(a[0]);
  WriteLn('rebound: ' + IntToStr(a[0]) + ' ' + IntToStr(b[0]));

  SetArrayLength(a, 1);
  PassOn(a[0]);

  SetArrayLength(items, 2);
  items[0].S := 'first';
  with items[0] do
  begin
    SetArrayLength(items, 0);
    S := S + ' changed';
    N := 9;
    WriteLn('with: ' + S + ' ' + IntToStr(N));
  end;
  WriteLn('items: ' + IntToStr(GetArrayLength(items)));

  SetArrayLength(items, 1);
  items[0].S := 'kept';
  Named(items[0]);

  SetArrayLength(grid, 2);
  SetArrayLength(grid[1], 3);
  DropGrid(grid[1][2]);
  WriteLn('grid: ' + IntToStr(GetArrayLength(grid)));
end.
