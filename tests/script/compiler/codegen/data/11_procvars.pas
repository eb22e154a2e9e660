type
  TIntFunc = function(x: Integer): Integer;
  TProc = procedure(const s: String);
var
  f: TIntFunc;
  p: TProc;

function Twice(x: Integer): Integer;
begin
  Result := x * 2;
end;

function Square(x: Integer): Integer;
begin
  Result := x * x;
end;

procedure Shout(const s: String);
begin
  WriteLn(UpperCase(s));
end;

function Apply(g: TIntFunc; v: Integer): Integer;
begin
  Result := g(v) + 1;
end;

begin
  f := @Twice;
  WriteLn(IntToStr(f(21)));
  f := @Square;
  WriteLn(IntToStr(f(5)));
  WriteLn(IntToStr(Apply(@Twice, 10)));
  p := @Shout;
  p('quiet');
  p := nil;
  if p = nil then WriteLn('cleared');
end.
