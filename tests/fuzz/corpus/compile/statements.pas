var i, n: Integer; s: String; ok: Boolean;
function Twice(x: Integer): Integer;
begin
  Result := x * 2;
end;
begin
  n := 0;
  for i := 1 to 10 do
    if i mod 2 = 0 then n := n + Twice(i) else n := n - 1;
  while n > 0 do n := n div 2;
  repeat s := s + 'a'; until Length(s) > 3;
  case n of 0: s := 'zero'; 1, 2: s := 'small'; else s := 'big'; end;
  try
    n := 1 div n;
  except
    s := ExceptionParam;
  end;
  i := 0;
  ok := Menu(['a', 'b'], i);
  Echo(s);
end.
