type T = record a: Byte end;
const X = 1 div 0;
var a, a: Byte;
begin 'open
