{ Counts the solutions of the N-queens problem by recursion, with the board
  state in arrays passed as var parameters. }
type
  TFlags = array of Boolean;
var
  cols, diag1, diag2: TFlags;
  n, solutions: Integer;

procedure Place(row: Integer; var cols, d1, d2: TFlags);
var
  c: Integer;
begin
  if row = n then
  begin
    solutions := solutions + 1;
    Exit;
  end;
  for c := 0 to n - 1 do
    if not cols[c] and not d1[row + c] and not d2[row - c + n - 1] then
    begin
      cols[c] := True; d1[row + c] := True; d2[row - c + n - 1] := True;
      Place(row + 1, cols, d1, d2);
      cols[c] := False; d1[row + c] := False; d2[row - c + n - 1] := False;
    end;
end;

begin
  n := 10;
  SetArrayLength(cols, n);
  SetArrayLength(diag1, 2 * n);
  SetArrayLength(diag2, 2 * n);
  solutions := 0;
  Place(0, cols, diag1, diag2);
  WriteLn(IntToStr(solutions));
end.
