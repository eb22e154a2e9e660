var
  g: Integer;

function Calc(a, b: Integer): Integer;
var
  t, u: Integer;
begin
  t := a * b;
  u := t - a;
  g := g + 1;
  Result := (t + u) * (a - b) - (u - t);
end;

procedure Report(const name: String; v: Integer);
var s: String;
begin
  s := name + '=' + IntToStr(v);
  WriteLn(s);
end;

var
  x, y: Integer;
begin
  g := 0;
  Report('calc', Calc(5, 3));
  x := 10; y := 3;
  x := y - x;
  Report('x', x);
  x := x - y;
  Report('x', x);
  x := (x + y) * (x - y) div 2 + Calc(2, 2) * 0;
  Report('x', x);
  Report('g', g);
  y := ((((1 + 2) * 3) - 4) * 5) mod 7;
  Report('y', y);
end.
