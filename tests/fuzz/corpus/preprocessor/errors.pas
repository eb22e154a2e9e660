s := 'it''s {$I a}'; // {$ENDIF}
{$UNDEF A}{$IFDEF A}gone{$ELSE}kept{$ENDIF}
{$ENDIF}
