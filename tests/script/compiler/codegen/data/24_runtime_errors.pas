var
  a: array of Integer;
  s: array[1..3] of Integer;
  i: Integer;
begin
  SetArrayLength(a, 2);
  try
    a[5] := 1;
  except
    WriteLn('dyn: ' + ExceptionToString(ExceptionType, ''));
  end;
  i := 4;
  try
    s[i] := 1;
  except
    WriteLn('static: ' + ExceptionToString(ExceptionType, ''));
  end;
  i := StrToInt('abc');
  WriteLn('not a number: ' + IntToStr(i));
  WriteLn('alive');
end.
