type TItem = record N: Integer; S: String; end;
var items: array of TItem;
begin
  SetArrayLength(items, 2);
  items[0].S := 'first';
  with items[0] do
  begin
    SetArrayLength(items, 0);
    S := S + ' changed';
    N := Length(S);
  end;
end.
