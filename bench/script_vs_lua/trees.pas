{ Builds trees whose nodes keep their children's indexes in small dynamic
  arrays, walks them, and drops them; many small arrays come and go. }
type
  TNode = record
    value: Integer;
    kids: array of Integer;
  end;
var
  nodes: array of TNode;
  count, round, total, i: Integer;

function AddNode(value: Integer): Integer;
begin
  if count >= GetArrayLength(nodes) then
    SetArrayLength(nodes, count * 2 + 16);
  nodes[count].value := value;
  SetArrayLength(nodes[count].kids, 0);
  Result := count;
  count := count + 1;
end;

procedure Build(parent, depth, seed: Integer);
var
  k, child, nk: Integer;
begin
  if depth = 0 then Exit;
  nk := 1 + seed mod 4;
  SetArrayLength(nodes[parent].kids, nk);
  for k := 0 to nk - 1 do
  begin
    child := AddNode((seed * 31 + k * 7) mod 1000);
    nodes[parent].kids[k] := child;
    Build(child, depth - 1, (seed * 17 + k * 13 + 5) mod 101);
  end;
end;

function Walk(index: Integer): Integer;
var
  k: Integer;
begin
  Result := nodes[index].value;
  for k := 0 to GetArrayLength(nodes[index].kids) - 1 do
    Result := (Result + Walk(nodes[index].kids[k])) mod 1000003;
end;

begin
  total := 0;
  for round := 1 to 120 do
  begin
    SetArrayLength(nodes, 0);
    count := 0;
    i := AddNode(round);
    Build(i, 8, round);
    total := (total + Walk(i) + count) mod 1000003;
  end;
  WriteLn(IntToStr(total) + ' ' + IntToStr(count));
end.
