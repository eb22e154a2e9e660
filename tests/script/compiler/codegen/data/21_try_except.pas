var
  i, z: Integer;
begin
  try
    WriteLn('in try');
  except
    WriteLn('not reached');
  end;
  z := 0;
  try
    i := 10 div z;
    WriteLn('not reached');
  except
    WriteLn('caught: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    RaiseException(erCustomError, 'boom');
  except
    WriteLn('custom: ' + ExceptionParam);
  end;
  WriteLn('after');
end.
