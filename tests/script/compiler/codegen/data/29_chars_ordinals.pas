var
  c: Char;
  i: Integer;
  b: Byte;
  t: Boolean;
begin
  c := 'A';
  WriteLn(IntToStr(Ord(c)) + ' ' + Chr(66) + Chr(Ord(c) + 2));
  i := Succ(41);
  WriteLn(IntToStr(i) + ' ' + IntToStr(Pred(i)));
  b := 255;
  i := b + 1;
  WriteLn(IntToStr(i));
  c := Chr(Ord('a') + 25);
  WriteLn(c);
  i := Ord('z') - Ord('a');
  WriteLn(IntToStr(i));
  t := True;
  WriteLn(IntToStr(Ord(t)) + IntToStr(Ord(not t)));
end.
