{ Wraps a long text into lines of several widths, word by word, building
  the wrapped text. }
var
  text, line, word, res: string;
  i, p, width, lines, total, r: Integer;
begin
  text := '';
  for r := 1 to 400 do
    text := text + 'Lorem ipsum dolor sit amet ' + IntToStr(r) + ' consectetur adipiscing elit sed do eiusmod tempor. ';
  total := 0;
  for width := 30 to 45 do
  begin
    line := ''; lines := 0; res := '';
    i := 1;
    while i <= Length(text) do
    begin
      p := i;
      while (p <= Length(text)) and (text[p] <> ' ') do p := p + 1;
      word := Copy(text, i, p - i);
      i := p + 1;
      if Length(line) + Length(word) + 1 > width then
      begin
        res := res + line + #10;
        lines := lines + 1;
        line := word;
      end
      else if line = '' then line := word
      else line := line + ' ' + word;
    end;
    total := total + lines + Length(res);
  end;
  WriteLn(IntToStr(total));
end.
