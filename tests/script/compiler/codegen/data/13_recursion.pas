function IsOdd(n: Integer): Boolean; forward;

function IsEven(n: Integer): Boolean;
begin
  if n = 0 then Result := True else Result := IsOdd(n - 1);
end;

function IsOdd(n: Integer): Boolean;
begin
  if n = 0 then Result := False else Result := IsEven(n - 1);
end;

function Fact(n: Integer): Int64;
begin
  if n <= 1 then Result := 1 else Result := Fact(n - 1) * n;
end;

function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n
  else Result := Fib(n - 1) + Fib(n - 2);
end;

begin
  WriteLn(IntToStr(Fact(20)));
  WriteLn(IntToStr(Fib(20)));
  if IsEven(10) and IsOdd(7) then WriteLn('parity ok');
end.
