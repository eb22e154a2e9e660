{ Counts keys in a hash table with open addressing: texts as keys, a hash
  computed from their characters. }
const
  Size = 4096;
var
  keys: array of string;
  vals: array of Integer;
  used: array of Boolean;
  i, j, h, r, total, n, probes: Integer;
  k: string;

function HashOf(const s: string): Integer;
var i: Integer;
begin
  Result := 0;
  for i := 1 to Length(s) do
    Result := (Result * 31 + Ord(s[i])) mod 1000003;
end;

begin
  SetArrayLength(keys, Size);
  SetArrayLength(vals, Size);
  SetArrayLength(used, Size);
  n := 0; probes := 0;
  for r := 1 to 30000 do
  begin
    k := 'key' + IntToStr((r * 7919) mod 2500);
    h := HashOf(k) mod Size;
    while used[h] and (keys[h] <> k) do
    begin
      h := (h + 1) mod Size;
      probes := probes + 1;
    end;
    if not used[h] then
    begin
      used[h] := True;
      keys[h] := k;
      vals[h] := 0;
      n := n + 1;
    end;
    vals[h] := vals[h] + r mod 10;
  end;
  total := 0;
  for i := 0 to Size - 1 do
    if used[i] then total := total + vals[i] * (i mod 3);
  WriteLn(IntToStr(n) + ' ' + IntToStr(probes) + ' ' + IntToStr(total));
end.
