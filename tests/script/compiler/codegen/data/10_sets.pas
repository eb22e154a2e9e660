type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);
  TDays = set of TDay;
  TBytes = set of Byte;
var
  d, w: TDays;
  n: TBytes;
  day: TDay;
begin
  d := [Sat, Sun];
  if Sat in d then WriteLn('weekend');
  if not (Mon in d) then WriteLn('not monday');
  d := d + [Mon];
  Include(d, Wed);
  Exclude(d, Sun);
  for day := Mon to Sun do
    if day in d then WriteLn(IntToStr(Ord(day)));
  n := [1, 3, 200];
  if 200 in n then WriteLn('200');
  if d = [Mon, Wed, Sat] then WriteLn('same');
  d := d - [Mon];
  w := [Wed, Sat, Sun];
  if d <= w then WriteLn('subset');
  if not (w <= d) then WriteLn('not superset');
end.
