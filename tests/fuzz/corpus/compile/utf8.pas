var s: String;
begin s := 'あ'#$3042#200; Echo(s); end.
