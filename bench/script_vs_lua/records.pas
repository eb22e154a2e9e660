{ Sorts an array of records (a name, an age, a score) by a bubble sort that
  swaps whole records through a variable. }
type
  TPerson = record
    name: string;
    age: Integer;
    score: Double;
  end;
var
  people: array of TPerson;
  tmp: TPerson;
  i, j, n, seed: Integer;
  sum: Double;
begin
  n := 400; seed := 3;
  SetArrayLength(people, n);
  for i := 0 to n - 1 do
  begin
    seed := (seed * 1103 + 12345) mod 65536;
    people[i].name := 'P' + IntToStr(seed mod 1000);
    people[i].age := 18 + seed mod 60;
    people[i].score := (seed mod 1000) / 10.0;
  end;
  for i := 0 to n - 2 do
    for j := 0 to n - 2 - i do
      if (people[j].age > people[j + 1].age) or
         ((people[j].age = people[j + 1].age) and (people[j].score > people[j + 1].score)) then
      begin
        tmp := people[j];
        people[j] := people[j + 1];
        people[j + 1] := tmp;
      end;
  sum := 0;
  for i := 0 to n - 1 do sum := sum + people[i].score * (i mod 5);
  WriteLn(people[0].name + ' ' + people[n - 1].name + ' ' + IntToStr(Round(sum)));
end.
