var
  i: Integer;
  c: Char;

procedure Classify(n: Integer);
begin
  case n of
    0: WriteLn('zero');
    1, 2, 3: WriteLn('small');
    4..9: WriteLn('medium');
    10, 20..29, 100: WriteLn('picked');
  else
    WriteLn('other');
  end;
end;

begin
  Classify(0); Classify(2); Classify(7); Classify(25); Classify(100); Classify(-1);
  for i := 1 to 3 do
    case i * 2 of
      2: WriteLn('two');
      4: begin WriteLn('four'); WriteLn('still four'); end;
    end;
  c := 'b';
  case c of
    'a'..'c': WriteLn('abc');
    'd': WriteLn('d');
  end;
  case 5 of
    5: WriteLn('first match');
    1..9: WriteLn('second');
  end;
end.
