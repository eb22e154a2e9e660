// A recursion whose first block is read from the frame's base (its cells as offsets from
// the frame's base, some below it), with a case over the argument (a switch table) and an
// if with both arms (jumps inside the block).
var i, s: Integer;

function F(n: Integer): Integer;
var t: Integer;
begin
  case n mod 6 of
    0: t := n * 2;
    1: t := n - 1;
    2: t := n + 3;
    3: t := n * 3;
    4: t := n - 7;
  else
    t := n * 5;
  end;
  if n mod 5 > 2 then t := t * 2 else t := t - 1;
  if n <= 0 then
    Result := t
  else
    Result := (F(n - 1) + t) mod 100003;
end;

begin
  for i := 0 to 200 do s := (s + F(i mod 40)) mod 100003;
  WriteLn(IntToStr(s));
end.
