type
  TRec = record
    A: Integer;
    Items: array[1..3] of Integer;
  end;
var
  arr: array[0..3] of TRec;
  i: Integer;

procedure Bump(var x: Integer);
begin
  x := x + 1;
end;

procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;

begin
  i := 1;
  arr[2].A := 41;
  Bump(arr[i + 1].A);
  WriteLn(IntToStr(arr[2].A));
  arr[0].Items[1] := 1;
  arr[0].Items[3] := 3;
  Swap(arr[i - 1].Items[1], arr[0].Items[i + 2]);
  WriteLn(IntToStr(arr[0].Items[1]) + IntToStr(arr[0].Items[3]));
end.
