begin
{$I a}
  x := 1; {$INCLUDE b} y := 2;
end.
--
echo(1);
{$I c}
--
(* comment {$I a} *) z
--
{$IFNDEF B}{$DEFINE B}{$I main}{$ENDIF}
