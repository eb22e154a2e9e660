{ Sorts arrays of pseudo-random numbers with a recursive quicksort and an
  insertion sort for short runs, then checks the order. }
var
  a: array of Integer;
  i, n, seed, round, bad, sum: Integer;

procedure QuickSort(var a: array of Integer; lo, hi: Integer);
var
  i, j, pivot, t: Integer;
begin
  while hi - lo > 12 do
  begin
    pivot := a[(lo + hi) div 2];
    i := lo; j := hi;
    while i <= j do
    begin
      while a[i] < pivot do i := i + 1;
      while a[j] > pivot do j := j - 1;
      if i <= j then
      begin
        t := a[i]; a[i] := a[j]; a[j] := t;
        i := i + 1; j := j - 1;
      end;
    end;
    if j - lo < hi - i then
    begin
      QuickSort(a, lo, j);
      lo := i;
    end
    else
    begin
      QuickSort(a, i, hi);
      hi := j;
    end;
  end;
  for i := lo + 1 to hi do
  begin
    t := a[i];
    j := i - 1;
    while j >= lo do
    begin
      if a[j] <= t then Break;
      a[j + 1] := a[j];
      j := j - 1;
    end;
    a[j + 1] := t;
  end;
end;

begin
  n := 50000;
  seed := 42;
  bad := 0;
  sum := 0;
  for round := 1 to 3 do
  begin
    SetArrayLength(a, n);
    for i := 0 to n - 1 do
    begin
      seed := (seed * 75 + 74) mod 65537;
      a[i] := seed * 16 + i mod 16;
    end;
    QuickSort(a, 0, n - 1);
    for i := 1 to n - 1 do
      if a[i - 1] > a[i] then bad := bad + 1;
    sum := (sum + a[n div 2] + a[n div 3]) mod 1000003;
  end;
  WriteLn(IntToStr(bad) + ' ' + IntToStr(sum));
end.
