{ AnyString routines called with one-character literals return whole strings }
begin
  WriteLn(PadZ('7', 3));
  WriteLn(PadL('x', 3) + '|');
  WriteLn(Uppercase('a') + Trim(' b '));
end.
