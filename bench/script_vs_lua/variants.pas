{ A table of settings held in Variants (numbers, texts, flags), read and
  updated in a loop, with the mixed arithmetic a script does on them. }
var
  values: array of Variant;
  i, k, n, texts, nums: Integer;
  v, acc: Variant;
  s: string;
begin
  n := 64;
  SetArrayLength(values, n);
  for i := 0 to n - 1 do
    case i mod 3 of
      0: values[i] := i;
      1: values[i] := i * 0.5;
      2: values[i] := 'v' + IntToStr(i);
    end;
  acc := 0;
  texts := 0;
  nums := 0;
  for k := 1 to 10000 do
    for i := 0 to n - 1 do
    begin
      v := values[i];
      if (VarType(v) = varString) or (VarType(v) = varUString) then
      begin
        s := v;
        texts := texts + Length(s);
      end
      else
      begin
        acc := acc + v;
        if acc > 100000 then acc := acc - 100000;
        nums := nums + 1;
        values[i] := v + 1;
      end;
    end;
  WriteLn(IntToStr(Trunc(acc)) + ' ' + IntToStr(texts) + ' ' + IntToStr(nums));
end.
