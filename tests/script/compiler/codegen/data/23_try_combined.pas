procedure T1(fail: Boolean);
begin
  try
    WriteLn('t1 body');
    if fail then RaiseException(erCustomError, 'x');
  except
    WriteLn('t1 except');
  finally
    WriteLn('t1 finally');
  end;
end;

procedure T2(fail: Boolean);
begin
  try
    WriteLn('t2 body');
    if fail then RaiseException(erCustomError, 'y');
  finally
    WriteLn('t2 finally');
  except
    WriteLn('t2 except');
  end;
end;

begin
  T1(False);
  T1(True);
  T2(False);
  T2(True);
  try
    try
      RaiseException(erCustomError, 'nested');
    finally
      WriteLn('inner finally');
    end;
  except
    WriteLn('outer except ' + ExceptionParam);
  end;
  try
    try
      RaiseException(erCustomError, 'first');
    except
      WriteLn('handled ' + ExceptionParam);
      RaiseException(erCustomError, 'second');
    end;
  except
    WriteLn('rethrown ' + ExceptionParam);
  end;
end.
