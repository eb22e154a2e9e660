type
  TColor = (Red, Green, Blue);
var
  c: TColor;
  b: Boolean;
begin
  c := Green;
  WriteLn(IntToStr(Ord(c)));
  c := Succ(c);
  if c = Blue then WriteLn('blue');
  c := Pred(Pred(c));
  WriteLn(IntToStr(Ord(c)));
  for c := Red to Blue do WriteLn('c' + IntToStr(Ord(c)));
  WriteLn(IntToStr(Ord(c)));
  c := Blue;
  b := not (c <> Blue);
  if b then WriteLn('still blue');
  b := (1 < 2) and not False;
  if b then WriteLn('true');
end.
