{ Edits a long text in place: inserts tags before every vowel-led word of a
  sentence, deletes them again in another pass, and builds a report line by line. }
var
  s, report: string;
  i, p, n, edits, round: Integer;
begin
  s := '';
  for i := 1 to 1200 do
    s := s + 'word' + IntToStr(i) + ' and another ' + IntToStr(i * 7) + ' ';
  edits := 0;
  for round := 1 to 3 do
  begin
    p := 1;
    n := 0;
    while p <= Length(s) - 3 do
    begin
      if (s[p] = 'a') and (s[p + 1] = 'n') and (s[p + 2] = 'd') then
      begin
        Insert('<b>', s, p);
        Insert('</b>', s, p + 6);
        p := p + 10;
        n := n + 1;
      end
      else
        p := p + 1;
    end;
    edits := edits + n;
    p := Pos('<b>', s);
    while p > 0 do
    begin
      Delete(s, p, 3);
      Delete(s, p + 3, 4);
      edits := edits + 1;
      p := Pos('<b>', s);
    end;
  end;
  report := '';
  for i := 1 to 20000 do
  begin
    report := report + 'line ' + IntToStr(i) + ': ';
    if i mod 2 = 0 then report := report + 'even' else report := report + 'odd';
    report := report + #10;
  end;
  WriteLn(IntToStr(Length(s)) + ' ' + IntToStr(edits) + ' ' + IntToStr(Length(report)) + ' ' + Copy(s, 1, 30));
end.
