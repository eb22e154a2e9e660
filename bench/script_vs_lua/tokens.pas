{ Splits a text into words a character at a time and counts each distinct
  word in a list searched from the start. }
var
  text, word: string;
  words: array of string;
  counts: array of Integer;
  nwords, i, k, r, total, longest: Integer;
  c: Char;
  found: Boolean;
begin
  text := '';
  for r := 1 to 300 do
    text := text + 'the quick brown fox ' + IntToStr(r mod 17) + ' jumps over the lazy dog, and the cat sat. ';
  SetArrayLength(words, 100);
  SetArrayLength(counts, 100);
  nwords := 0; word := ''; total := 0; longest := 0;
  for i := 1 to Length(text) do
  begin
    c := text[i];
    if ((c >= 'a') and (c <= 'z')) or ((c >= '0') and (c <= '9')) then
      word := word + c
    else if word <> '' then
    begin
      total := total + 1;
      if Length(word) > longest then longest := Length(word);
      found := False;
      for k := 0 to nwords - 1 do
        if words[k] = word then
        begin
          counts[k] := counts[k] + 1;
          found := True;
          Break;
        end;
      if not found then
      begin
        words[nwords] := word;
        counts[nwords] := 1;
        nwords := nwords + 1;
      end;
      word := '';
    end;
  end;
  WriteLn(IntToStr(total) + ' ' + IntToStr(nwords) + ' ' + IntToStr(longest) + ' ' + IntToStr(counts[0]));
end.
