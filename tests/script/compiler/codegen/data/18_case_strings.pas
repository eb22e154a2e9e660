procedure Greet(const s: String);
begin
  case s of
    'hello', 'hi': WriteLn('greeting');
    'bye': WriteLn('farewell');
  else
    WriteLn('unknown: ' + s);
  end;
end;

var
  a: AnsiString;
begin
  Greet('hi');
  Greet('bye');
  Greet('what');
  a := 'lo';
  case a of
    'a'..'m': WriteLn('first half');
  else
    WriteLn('second half');
  end;
  a := 'zz';
  case a of
    'a'..'m': WriteLn('first half');
  else
    WriteLn('second half');
  end;
end.
