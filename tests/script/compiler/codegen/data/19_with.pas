type
  TInner = record
    V: Integer;
  end;
  TRec = record
    A: Integer;
    Name: String;
    In1: TInner;
  end;
var
  r: TRec;
  arr: array[0..1] of TRec;
  A: Integer;
  i: Integer;
begin
  A := 100;
  with r do
  begin
    A := 5;
    Name := 'rec';
    In1.V := 7;
  end;
  WriteLn(IntToStr(A) + ' ' + IntToStr(r.A) + ' ' + r.Name + ' ' + IntToStr(r.In1.V));
  with r, In1 do
    V := A + 1;
  WriteLn(IntToStr(r.In1.V));
  i := 1;
  with arr[i] do
  begin
    A := 42;
    Name := 'second';
  end;
  WriteLn(IntToStr(arr[1].A) + ' ' + arr[1].Name);
  with arr[0] do with In1 do V := 9;
  WriteLn(IntToStr(arr[0].In1.V));
end.
