var
  i, n: Integer;
  s: String;

function Limit: Integer;
begin
  n := n + 1;
  Result := 3;
end;

begin
  s := '';
  for i := 1 to 3 do s := s + IntToStr(i);
  WriteLn(s + ' ' + IntToStr(i));
  for i := 3 to 1 do WriteLn('never');
  WriteLn(IntToStr(i));
  s := '';
  for i := 3 downto 1 do s := s + IntToStr(i);
  WriteLn(s + ' ' + IntToStr(i));
  n := 0;
  for i := 1 to Limit do ;
  WriteLn(IntToStr(n));
end.
