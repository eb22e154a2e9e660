var
  b: Byte; si: ShortInt; w: Word; sm: SmallInt; l: LongInt; c: Cardinal;
begin
  b := 250; b := b + 10;
  WriteLn(IntToStr(b));
  si := 127; si := si + 1;
  WriteLn(IntToStr(si));
  w := 65535; w := w + 2;
  WriteLn(IntToStr(w));
  sm := -32768; sm := sm - 1;
  WriteLn(IntToStr(sm));
  l := 7; l := l * 6 - 2;
  WriteLn(IntToStr(l));
  WriteLn(IntToStr(l div 7) + ' ' + IntToStr(l mod 7));
  WriteLn(IntToStr(17 / 5));
  c := 4000000000;
  WriteLn(IntToStr(c));
  WriteLn(IntToStr(1 shl 10) + ' ' + IntToStr(1024 shr 3));
  WriteLn(IntToStr(12 and 10) + ' ' + IntToStr(12 or 3) + ' ' + IntToStr(12 xor 5));
  l := 5;
  WriteLn(IntToStr(-l) + ' ' + IntToStr(not l));
end.
