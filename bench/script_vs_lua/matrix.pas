{ Multiplies two matrices of doubles held as arrays of rows and sums the
  product. }
type
  TRow = array of Double;
  TMat = array of TRow;
var
  a, b, c: TMat;
  n, i, j, k: Integer;
  s: Double;
procedure MakeMat(var m: TMat; n: Integer; seed: Double);
var i, j: Integer;
begin
  SetArrayLength(m, n);
  for i := 0 to n - 1 do
  begin
    SetArrayLength(m[i], n);
    for j := 0 to n - 1 do
      m[i][j] := (i * n + j) * seed / 1000.0;
  end;
end;
begin
  n := 90;
  MakeMat(a, n, 1.5);
  MakeMat(b, n, 2.5);
  MakeMat(c, n, 0);
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do
    begin
      s := 0;
      for k := 0 to n - 1 do
        s := s + a[i][k] * b[k][j];
      c[i][j] := s;
    end;
  s := 0;
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do
      s := s + c[i][j];
  WriteLn(IntToStr(Round(s)));
end.
