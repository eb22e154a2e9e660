program Decls;
label L1;
const C1 = 10; C2 = 'x' + #13#10; C3 = (C1 * 2 + 1) shl 3; C4 = 1.5e3 / 2; C5 = not $FF;
type
  TEnum = (eA, eB, eC);
  TSet = set of TEnum;
  TDyn = array of Integer;
  TStat = array[-2..C1] of Byte;
  TRec = record a, b: Integer; s: String; end;
  TProc = procedure(x: Integer; var y: String);
  TIntf = interface(IUnknown) ['{11111111-2222-3333-4444-555555555555}'] procedure Foo; end;
var g1, g2: Integer; gRec: TRec; gList: array of TRec; gSet: TSet;
procedure Fwd(a: Integer); forward;
function F(const a: Integer; var b: String; out c: Byte): Integer;
var l: Integer;
begin
  l := a; c := 1; Result := l;
end;
procedure Fwd(a: Integer);
begin
  Echo(IntToStr(a));
end;
begin
L1:
  g1 := C1;
  Fwd(g1);
end.
