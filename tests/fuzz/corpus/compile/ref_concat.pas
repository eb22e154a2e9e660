var w, w2: string; a, e8: AnsiString; i, n: Integer; hi, wc: WideChar; c8: Char;
procedure Build(var d: AnsiString; const s: string; var u: string; m: Integer);
var line: AnsiString; t: string;
begin
  line := s + '「' + u + '」';
  t := '[' + s + wc + c8 + ']';
  if m mod 3 = 0 then u := t + hi else u := s + e8 + 'é';
  if m mod 5 = 0 then d := line + t else d := 'x' + hi + s;
  n := n + Length(line) + Length(t) + Length(u) + Length(d);
end;
begin
  hi := #55357;
  wc := #20013;
  for i := 1 to 300 do
  begin
    w := 'x' + IntToStr(i mod 17);
    c8 := 'c';
    if i mod 11 = 0 then c8 := Chr(200);
    e8 := '';
    if i mod 13 = 0 then e8 := 'bär';
    w2 := w + '|' + wc;
    Build(a, w, w2, i);
  end;
end.
