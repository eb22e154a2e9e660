{ A priority queue of tasks (a name, a priority, a sequence number) kept as a
  binary heap in an array of records: tasks pushed, sifted up and down by
  swapping whole records, the top popped and its name checked. }
type
  TTask = record
    name: string;
    prio: Integer;
    seq: Integer;
  end;
var
  heap: array of TTask;
  count, seed, i, round, checksum, popped: Integer;
  top: TTask;

function Before(const a, b: TTask): Boolean;
begin
  if a.prio <> b.prio then
    Result := a.prio < b.prio
  else
    Result := a.seq < b.seq;
end;

procedure Push(const t: TTask);
var
  k, parent: Integer;
  tmp: TTask;
begin
  k := count;
  heap[k] := t;
  count := count + 1;
  while k > 0 do
  begin
    parent := (k - 1) div 2;
    if not Before(heap[k], heap[parent]) then Break;
    tmp := heap[k];
    heap[k] := heap[parent];
    heap[parent] := tmp;
    k := parent;
  end;
end;

procedure Pop(var t: TTask);
var
  k, child: Integer;
  tmp: TTask;
begin
  t := heap[0];
  count := count - 1;
  heap[0] := heap[count];
  k := 0;
  while True do
  begin
    child := 2 * k + 1;
    if child >= count then Break;
    if (child + 1 < count) and Before(heap[child + 1], heap[child]) then
      child := child + 1;
    if not Before(heap[child], heap[k]) then Break;
    tmp := heap[k];
    heap[k] := heap[child];
    heap[child] := tmp;
    k := child;
  end;
end;

var
  t: TTask;
begin
  SetArrayLength(heap, 4096);
  count := 0;
  seed := 7;
  checksum := 0;
  popped := 0;
  for round := 1 to 60 do
  begin
    for i := 1 to 3000 do
    begin
      seed := (seed * 1103 + 12345) mod 65536;
      t.name := 'task' + IntToStr(seed mod 997);
      t.prio := seed mod 1000;
      t.seq := round * 10000 + i;
      Push(t);
    end;
    while count > 0 do
    begin
      Pop(top);
      popped := popped + 1;
      if top.name = 'task42' then
        checksum := checksum + top.prio
      else
        checksum := (checksum + Length(top.name) * top.seq) mod 1000003;
    end;
  end;
  WriteLn(IntToStr(popped) + ' ' + IntToStr(checksum));
end.
