type
  TInner = record
    V: Integer;
  end;
  TRec = record
    A: Integer;
    In1: array[0..2] of TInner;
  end;
var
  arr: array[0..3] of TRec;
  i, k, n: Integer;

function Idx: Integer;
begin
  Result := 2;
end;

function MakeInner(v: Integer): TInner;
begin
  Result.V := v;
end;

begin
  i := 1;
  with arr[i + 1] do
  begin
    A := 5;
    with In1[Idx - 1] do V := A * 2;
  end;
  WriteLn(IntToStr(arr[2].A) + ' ' + IntToStr(arr[2].In1[1].V));
  n := 0;
  for k := 0 to 3 do
    with arr[k], In1[k mod 3] do
    begin
      V := k + 100;
      if k = 2 then break;
      n := n + 1;
    end;
  WriteLn(IntToStr(n) + ' ' + IntToStr(k) + ' ' + IntToStr(arr[2].In1[2].V) + ' ' + IntToStr(arr[1].In1[1].V));
  with MakeInner(9) do WriteLn(IntToStr(V));
end.
