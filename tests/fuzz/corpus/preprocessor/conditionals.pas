program P;
{$IFDEF A}
var x: Integer;
{$ELSE}
var y: Integer;
{$ENDIF}
begin end.
