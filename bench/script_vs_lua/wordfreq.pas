{ Counts word frequencies in a generated text with a hash table of records
  (word and count) in buckets, then reports the most frequent word. }
type
  TEntry = record
    word: string;
    count: Integer;
  end;
  TBucket = array of TEntry;
var
  buckets: array of TBucket;
  text, w, best: string;
  i, p, start, h, k, nb, distinct, bestCount, seed: Integer;
  found: Boolean;

function Hash(const s: string): Integer;
var
  i: Integer;
begin
  Result := 0;
  for i := 1 to Length(s) do
    Result := (Result * 31 + Ord(s[i])) mod 1021;
end;

begin
  text := '';
  seed := 3;
  for i := 1 to 60000 do
  begin
    seed := (seed * 75 + 74) mod 65537;
    case seed mod 6 of
      0: text := text + 'the ';
      1: text := text + 'cat' + IntToStr(seed mod 50) + ' ';
      2: text := text + 'sat ';
      3: text := text + 'on' + IntToStr(seed mod 7) + ' ';
      4: text := text + 'mat' + IntToStr(seed mod 300) + ' ';
    else
      text := text + 'and ';
    end;
  end;
  nb := 1021;
  SetArrayLength(buckets, nb);
  distinct := 0;
  start := 1;
  for p := 1 to Length(text) do
    if text[p] = ' ' then
    begin
      w := Copy(text, start, p - start);
      start := p + 1;
      h := Hash(w);
      found := False;
      for k := 0 to GetArrayLength(buckets[h]) - 1 do
        if buckets[h][k].word = w then
        begin
          buckets[h][k].count := buckets[h][k].count + 1;
          found := True;
          Break;
        end;
      if not found then
      begin
        k := GetArrayLength(buckets[h]);
        SetArrayLength(buckets[h], k + 1);
        buckets[h][k].word := w;
        buckets[h][k].count := 1;
        distinct := distinct + 1;
      end;
    end;
  best := '';
  bestCount := 0;
  for h := 0 to nb - 1 do
    for k := 0 to GetArrayLength(buckets[h]) - 1 do
      if (buckets[h][k].count > bestCount) or
         ((buckets[h][k].count = bestCount) and (buckets[h][k].word < best)) then
      begin
        best := buckets[h][k].word;
        bestCount := buckets[h][k].count;
      end;
  WriteLn(IntToStr(distinct) + ' ' + best + ' ' + IntToStr(bestCount));
end.
