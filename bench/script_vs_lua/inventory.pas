{ An inventory of items kept in a record with an array of records, changed
  through procedures taking it as a var or const parameter. }
type
  TItem = record
    name: string;
    qty: Integer;
    price: Double;
  end;
  TInventory = record
    items: array of TItem;
    count: Integer;
    gold: Double;
  end;
var
  inv: TInventory;
  r, seed: Integer;
  names: array[0..7] of string;

function FindItem(const inv: TInventory; const name: string): Integer;
var i: Integer;
begin
  Result := -1;
  for i := 0 to inv.count - 1 do
    if inv.items[i].name = name then
    begin
      Result := i;
      Exit;
    end;
end;

procedure AddItem(var inv: TInventory; const name: string; qty: Integer; price: Double);
var k: Integer;
begin
  k := FindItem(inv, name);
  if k < 0 then
  begin
    if inv.count >= Length(inv.items) then
      SetArrayLength(inv.items, inv.count * 2 + 4);
    k := inv.count;
    inv.items[k].name := name;
    inv.items[k].qty := 0;
    inv.items[k].price := price;
    inv.count := inv.count + 1;
  end;
  inv.items[k].qty := inv.items[k].qty + qty;
  inv.gold := inv.gold - qty * price;
end;

function Sell(var inv: TInventory; const name: string; qty: Integer): Boolean;
var k: Integer;
begin
  Result := False;
  k := FindItem(inv, name);
  if k >= 0 then if inv.items[k].qty >= qty then
  begin
    inv.items[k].qty := inv.items[k].qty - qty;
    inv.gold := inv.gold + qty * inv.items[k].price * 1.2;
    Result := True;
  end;
end;

begin
  names[0] := 'sword'; names[1] := 'shield'; names[2] := 'potion'; names[3] := 'ether';
  names[4] := 'arrow'; names[5] := 'bow'; names[6] := 'ring'; names[7] := 'map';
  inv.count := 0; inv.gold := 1000;
  seed := 1;
  for r := 1 to 60000 do
  begin
    seed := (seed * 1103 + 12345) mod 65536;
    if seed mod 3 = 0 then
      Sell(inv, names[seed mod 8], 1 + seed mod 3)
    else
      AddItem(inv, names[seed mod 8], 1 + seed mod 5, 1.0 + (seed mod 8) * 2.5);
  end;
  WriteLn(IntToStr(inv.count) + ' ' + IntToStr(inv.items[0].qty) + ' ' + IntToStr(Round(inv.gold)));
end.
