procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;

procedure Fill(out s: String; n: Integer);
begin
  s := StringOfChar('*', n);
end;

function Sum3(const a, b, c: Integer): Integer;
begin
  Result := a + b + c;
end;

procedure Bump(var r: Integer; by: Integer);
begin
  by := by * 2;
  r := r + by;
end;

var
  x, y, k: Integer;
  s: String;
  arr: array[0..2] of Integer;
begin
  x := 1; y := 2;
  Swap(x, y);
  WriteLn(IntToStr(x) + IntToStr(y));
  Fill(s, 3);
  WriteLn(s);
  WriteLn(IntToStr(Sum3(1, 2, 3)));
  k := 5;
  Bump(k, k);
  WriteLn(IntToStr(k));
  arr[1] := 10;
  Bump(arr[1], 1);
  WriteLn(IntToStr(arr[1]));
end.
