{ The spectral norm of an infinite matrix: doubles, a small function called
  in the inner loop, vectors in dynamic arrays. }
var
  u, v, t: array of Double;
  i, n: Integer;
  vbv, vv: Double;

function A(i, j: Integer): Double;
begin
  Result := 1.0 / ((i + j) * (i + j + 1) div 2 + i + 1);
end;

procedure MulAv(const x: array of Double; var y: array of Double);
var
  i, j: Integer;
  s: Double;
begin
  for i := 0 to n - 1 do
  begin
    s := 0.0;
    for j := 0 to n - 1 do
      s := s + A(i, j) * x[j];
    y[i] := s;
  end;
end;

procedure MulAtv(const x: array of Double; var y: array of Double);
var
  i, j: Integer;
  s: Double;
begin
  for i := 0 to n - 1 do
  begin
    s := 0.0;
    for j := 0 to n - 1 do
      s := s + A(j, i) * x[j];
    y[i] := s;
  end;
end;

procedure MulAtAv(const x: array of Double; var y: array of Double);
begin
  MulAv(x, t);
  MulAtv(t, y);
end;

begin
  n := 200;
  SetArrayLength(u, n);
  SetArrayLength(v, n);
  SetArrayLength(t, n);
  for i := 0 to n - 1 do u[i] := 1.0;
  for i := 1 to 10 do
  begin
    MulAtAv(u, v);
    MulAtAv(v, u);
  end;
  vbv := 0.0;
  vv := 0.0;
  for i := 0 to n - 1 do
  begin
    vbv := vbv + u[i] * v[i];
    vv := vv + v[i] * v[i];
  end;
  WriteLn(IntToStr(Trunc(Sqrt(vbv / vv) * 1000000)));
end.
