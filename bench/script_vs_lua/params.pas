{ Vector helpers called the way scripts call them: records passed by value
  and as const, results through var parameters, and a record result. }
type
  TVec = record
    x, y, z: Integer;
  end;
var
  a, b, c: TVec;
  i, dot, lo, hi: Integer;

function MakeVec(x, y, z: Integer): TVec;
begin
  Result.x := x;
  Result.y := y;
  Result.z := z;
end;

function Dot3(const p, q: TVec): Integer;
begin
  Result := p.x * q.x + p.y * q.y + p.z * q.z;
end;

procedure AddTo(var acc: TVec; v: TVec);
begin
  acc.x := (acc.x + v.x) mod 10007;
  acc.y := (acc.y + v.y) mod 10007;
  acc.z := (acc.z + v.z) mod 10007;
end;

procedure MinMax(const v: TVec; var lo, hi: Integer);
begin
  lo := v.x; hi := v.x;
  if v.y < lo then lo := v.y;
  if v.y > hi then hi := v.y;
  if v.z < lo then lo := v.z;
  if v.z > hi then hi := v.z;
end;

procedure Swap(var p, q: Integer);
var
  t: Integer;
begin
  t := p; p := q; q := t;
end;

begin
  a := MakeVec(1, 2, 3);
  c := MakeVec(0, 0, 0);
  dot := 0;
  for i := 1 to 300000 do
  begin
    b := MakeVec(i mod 17, i mod 13, i mod 7);
    dot := (dot + Dot3(a, b)) mod 1000003;
    AddTo(c, b);
    MinMax(c, lo, hi);
    if lo > hi then Swap(lo, hi);
    a.x := (a.x + hi - lo) mod 101;
  end;
  WriteLn(IntToStr(dot) + ' ' + IntToStr(c.x) + ' ' + IntToStr(c.y) + ' ' + IntToStr(c.z) + ' ' + IntToStr(a.x));
end.
