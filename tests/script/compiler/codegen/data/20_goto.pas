label
  again, done, skip;
var
  i: Integer;

procedure Local;
label L1;
begin
  goto L1;
  WriteLn('skipped');
L1:
  WriteLn('local label');
end;

begin
  i := 0;
again:
  i := i + 1;
  if i < 3 then goto again;
  WriteLn(IntToStr(i));
  goto skip;
  WriteLn('not printed');
skip:
  Local;
  goto done;
  WriteLn('not printed either');
done:
  WriteLn('done');
end.
