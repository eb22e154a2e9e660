var
  i, n: Integer;
begin
  n := 0;
  for i := 1 to 5 do
  begin
    try
      if i = 2 then continue;
      if i = 4 then break;
      n := n + i;
    finally
      WriteLn('finally ' + IntToStr(i));
    end;
  end;
  WriteLn(IntToStr(n) + ' ' + IntToStr(i));
  i := 0;
  while i < 10 do
  begin
    i := i + 1;
    try
      try
        if i = 3 then RaiseException(erCustomError, 'three');
      except
        WriteLn('caught at ' + IntToStr(i));
        break;
      end;
    finally
      WriteLn('outer finally ' + IntToStr(i));
    end;
  end;
  WriteLn('loop left at ' + IntToStr(i));
  for i := 1 to 3 do
    case i of
      2: try
           break;
         except
           WriteLn('never');
         end;
    end;
  WriteLn('case try ' + IntToStr(i));
end.
