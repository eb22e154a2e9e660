procedure P(fail: Boolean);
begin
  try
    WriteLn('body');
    if fail then RaiseException(erCustomError, 'inner');
    WriteLn('body end');
  finally
    WriteLn('finally');
  end;
  WriteLn('after P');
end;

procedure Q;
begin
  try
    WriteLn('q body');
    exit;
  finally
    WriteLn('q finally');
  end;
  WriteLn('not reached');
end;

begin
  P(False);
  try
    P(True);
  except
    WriteLn('outer caught ' + ExceptionParam);
  end;
  Q;
  WriteLn('end');
end.
