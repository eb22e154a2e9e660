var
  w: WideString;
  u: UnicodeString;
  a: AnsiString;
  wc: WideChar;
begin
  u := 'こんにちは';
  WriteLn(IntToStr(Length(u)));
  wc := u[2];
  WriteLn(wc);
  wc := u[3];
  u[1] := wc;
  WriteLn(u);
  w := u + '!';
  WriteLn(w);
  a := 'ascii';
  u := a + u;
  WriteLn(u);
  WriteLn(Copy(u, 6, 2));
end.
