{ Int64 bit mixing: a xorshift generator, each value hashed by multiplies and
  shifted xors, folded into sums. }
var
  x, h, sum, acc: Int64;
  i: Integer;
begin
  x := 88172645463325252;
  sum := 0;
  acc := 0;
  for i := 1 to 3000000 do
  begin
    x := x xor (x shl 13);
    x := x xor (x shr 7);
    x := x xor (x shl 17);
    h := x xor (x shr 33);
    h := h * 1099511628211;
    h := h xor (h shr 29);
    sum := sum + (h and 65535);
    acc := acc xor (h shl (i and 15));
  end;
  WriteLn(IntToStr(x) + ' ' + IntToStr(sum) + ' ' + IntToStr(acc));
end.
