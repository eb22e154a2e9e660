{ Evaluates arithmetic expressions with a recursive-descent parser that
  reads the text a character at a time through a Peek function. }
var
  src: string;
  pos, total, r: Integer;

function Peek: Char;
begin
  if pos <= Length(src) then Result := src[pos] else Result := #0;
end;

function ParseExpr: Integer; forward;

function ParseNumber: Integer;
begin
  Result := 0;
  while (Peek >= '0') and (Peek <= '9') do
  begin
    Result := Result * 10 + Ord(Peek) - Ord('0');
    pos := pos + 1;
  end;
end;

function ParseFactor: Integer;
begin
  if Peek = '(' then
  begin
    pos := pos + 1;
    Result := ParseExpr;
    pos := pos + 1;
  end
  else if Peek = '-' then
  begin
    pos := pos + 1;
    Result := -ParseFactor;
  end
  else
    Result := ParseNumber;
end;

function ParseTerm: Integer;
var op: Char; v: Integer;
begin
  Result := ParseFactor;
  while (Peek = '*') or (Peek = '/') or (Peek = '%') do
  begin
    op := Peek;
    pos := pos + 1;
    v := ParseFactor;
    if op = '*' then Result := Result * v
    else if v <> 0 then
    begin
      if op = '/' then Result := Result div v else Result := Result mod v;
    end;
  end;
end;

function ParseExpr: Integer;
var op: Char; v: Integer;
begin
  Result := ParseTerm;
  while (Peek = '+') or (Peek = '-') do
  begin
    op := Peek;
    pos := pos + 1;
    v := ParseTerm;
    if op = '+' then Result := Result + v else Result := Result - v;
  end;
end;

begin
  total := 0;
  for r := 1 to 3000 do
  begin
    src := '(' + IntToStr(r) + '+3)*(7-2)%1000+' + IntToStr(r mod 13) + '*(-4+((2)))-(' + IntToStr(r) + '/7)';
    pos := 1;
    total := total + ParseExpr;
  end;
  WriteLn(IntToStr(total));
end.
