type
  TBox = record
    Name: String;
    Count: Integer;
  end;
var
  Name: String;
  Count: Integer;
  box: TBox;

procedure Shadow(Count: Integer);
var Name: String;
begin
  Name := 'local';
  WriteLn(Name + ' ' + IntToStr(Count));
end;

const
  Limit = 3;

var
  k: Integer;
begin
  Name := 'global';
  Count := 1;
  Shadow(42);
  WriteLn(Name + ' ' + IntToStr(Count));
  box.Name := 'box';
  with box do
  begin
    Count := 7;
    WriteLn(Name + ' ' + IntToStr(Count));
  end;
  WriteLn(Name + ' ' + IntToStr(Count) + ' ' + IntToStr(box.Count));
  k := Limit;
  k := k + 1;
  WriteLn(IntToStr(Limit) + ' ' + IntToStr(k));
end.
