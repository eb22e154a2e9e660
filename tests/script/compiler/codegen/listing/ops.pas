{ Each arithmetic, shift, logical, negation and comparison operator on each numeric class,
  a Currency computed with Single and Double variables,
  and records holding texts moved, swapped, compared by field and passed (elements at
  a variable index and at a computed one), in loops
  long enough to be translated; vesk-psc run --list-translated lists which run
  inside blocks and which calls run as plans. }
type TNamed = record name: string; key: Integer; end;
var total: Int64; fsum: Double;

procedure OpsByte;
var a, b, c: Byte; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsShortInt;
var a, b, c: ShortInt; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsWord;
var a, b, c: Word; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsSmallInt;
var a, b, c: SmallInt; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsInteger;
var a, b, c: Integer; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsCardinal;
var a, b, c: Cardinal; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsInt64;
var a, b, c: Int64; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i and 63; b := 3;
    c := a + b; c := c - b; c := a * b; c := a div b; c := a mod b;
    c := a shl b; c := a shr b; c := a and b; c := a or b; c := a xor b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then total := total + c;
  end;
end;

procedure OpsSingle;
var a, b, c: Single; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i; b := 3;
    c := a + b; c := c - b; c := a * b; c := a / b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then fsum := fsum + c;
  end;
end;

procedure OpsDouble;
var a, b, c: Double; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i; b := 3;
    c := a + b; c := c - b; c := a * b; c := a / b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then fsum := fsum + c;
  end;
end;

procedure OpsCurrency;
var a, b, c: Currency; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i; b := 3;
    c := a + b; c := c - b; c := a * b; c := a / b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then fsum := fsum + c;
  end;
end;

procedure OpsExtended;
var a, b, c: Extended; f: Boolean; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i; b := 3;
    c := a + b; c := c - b; c := a * b; c := a / b; c := -c;
    f := a = b; f := f or (a <> b); f := f and (a < b); f := f or (a <= b);
    f := f and (a > b); f := f or (a >= b);
    if f then fsum := fsum + c;
  end;
end;

procedure OpsCurrencyReals;
var a, c: Currency; s: Single; d: Double; i: Integer;
begin
  for i := 1 to 300 do
  begin
    a := i; s := i; s := s / 4; d := i; d := d / 8;
    c := a + d; c := c - s; c := c * d; c := c / s; c := d; c := c + s; c := s;
    fsum := fsum + c;
  end;
end;

function Less(const a, b: TNamed): Boolean;
begin
  Result := (a.key < b.key) or ((a.key = b.key) and (a.name < b.name));
end;

procedure Records;
var r: array of TNamed; t: TNamed; i, j, k: Integer;
begin
  SetArrayLength(r, 8);
  for i := 1 to 300 do
  begin
    k := i and 7; j := (k + 3) and 7;
    r[k].name := IntToStr(i mod 3);
    r[k].key := i mod 5;
    if Less(r[k], r[j]) then
    begin
      t := r[k]; r[k] := r[j]; r[j] := t;
    end;
    if r[k].name = r[j].name then total := total + r[k].key;
    if Less(r[(k + 1) and 7], t) then total := total + 1;
  end;
end;

begin
  OpsByte;
  OpsShortInt;
  OpsWord;
  OpsSmallInt;
  OpsInteger;
  OpsCardinal;
  OpsInt64;
  OpsSingle;
  OpsDouble;
  OpsCurrency;
  OpsExtended;
  OpsCurrencyReals;
  Records;
  WriteLn(IntToStr(total) + ' ' + IntToStr(Trunc(fsum)));
end.
