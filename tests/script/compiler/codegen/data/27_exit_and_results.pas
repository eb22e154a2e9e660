type
  TPair = record
    A, B: Integer;
    Tag: String;
  end;

function Find(n: Integer): String;
var i: Integer;
begin
  Result := 'none';
  for i := 1 to 10 do
    if i * i = n then
    begin
      Result := 'root ' + IntToStr(i);
      exit;
    end;
end;

function MakePair(a, b: Integer): TPair;
begin
  Result.A := a;
  Result.B := b;
  Result.Tag := IntToStr(a) + '/' + IntToStr(b);
end;

function Sum(const p: TPair): Integer;
begin
  Result := p.A + p.B;
end;

procedure Early(flag: Boolean);
begin
  if flag then exit;
  WriteLn('not early');
end;

var
  p: TPair;
begin
  WriteLn(Find(49));
  WriteLn(Find(50));
  p := MakePair(3, 4);
  WriteLn(p.Tag + ' ' + IntToStr(Sum(p)));
  WriteLn(MakePair(5, 6).Tag);
  WriteLn(IntToStr(Sum(MakePair(1, 2))));
  Early(True);
  Early(False);
end.
