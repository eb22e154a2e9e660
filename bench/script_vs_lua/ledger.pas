{ A shop's ledger over sixteen years: each day every item's stock (a Word) moves
  by a signed change (a SmallInt), sales are priced in Currency, parcels are
  weighed in Single (quarter kilograms), and the totals are checked. }
var
  price: array of Currency;
  stock: array of Word;
  weight: array of Single;
  trend: array of SmallInt;
  day, i, seed, n, heavy: Integer;
  sold, want: Word;
  change, mood: SmallInt;
  revenue, cost, margin, each: Currency;
  load, parcel: Single;
begin
  n := 500;
  SetArrayLength(price, n);
  SetArrayLength(stock, n);
  SetArrayLength(weight, n);
  SetArrayLength(trend, n);
  seed := 11;
  for i := 0 to n - 1 do
  begin
    seed := (seed * 1103 + 12345) mod 65536;
    price[i] := seed mod 5000;
    price[i] := price[i] / 100;
    stock[i] := 100 + seed mod 400;
    weight[i] := (1 + seed mod 40) * 0.25;
    trend[i] := seed mod 7 - 3;
  end;
  revenue := 0; cost := 0; load := 0; heavy := 0; mood := 0;
  for day := 1 to 6000 do
  begin
    mood := (mood * 3 + day) mod 11 - 5;
    for i := 0 to n - 1 do
    begin
      change := trend[i] + mood;
      want := (stock[i] shr 3) + (day and 7);
      if change < 0 then
        want := want + Word(-change)
      else
        want := want - (want shr 2);
      if want > stock[i] then sold := stock[i] else sold := want;
      stock[i] := stock[i] - sold;
      each := price[i];
      revenue := revenue + each * sold;
      parcel := weight[i] * sold;
      load := load + parcel;
      if parcel > 20 then heavy := heavy + 1;
      if stock[i] < 50 then
      begin
        stock[i] := stock[i] + 250;
        cost := cost + each * 150;
      end;
      trend[i] := (trend[i] * 5 + change) div 6;
    end;
    if load > 100000 then load := load - 100000;
  end;
  margin := revenue - cost;
  WriteLn(IntToStr(Trunc(revenue)) + ' ' + IntToStr(Trunc(cost)) + ' ' + IntToStr(Trunc(margin)) + ' ' +
    IntToStr(Trunc(load * 4)) + ' ' + IntToStr(heavy));
end.
