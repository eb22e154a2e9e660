{ A scene script as a story plays it: lines of dialogue with names and
  variables put into the text, flags and counters, choices, and a jump
  from scene to scene, run for many play-throughs. }
var
  flags: array[0..31] of Boolean;
  vars: array[0..15] of Integer;
  log: string;
  lineCount, textLength, scene, choice, seed, run, i: Integer;
  heroName, friendName: string;

procedure Say(const name, text: string);
var
  line: AnsiString;
begin
  if name = '' then line := text
  else line := name + '「' + text + '」';
  textLength := textLength + Length(line);
  lineCount := lineCount + 1;
  if lineCount mod 500 = 0 then log := Copy(line, 1, 20);
end;

function Choose(count: Integer): Integer;
begin
  seed := (seed * 75 + 74) mod 65537;
  Result := seed mod count;
end;

procedure SetFlag(index: Integer; value: Boolean);
begin
  flags[index] := value;
end;

begin
  heroName := 'Aoi';
  friendName := 'Ren';
  seed := 11;
  lineCount := 0;
  textLength := 0;
  for run := 1 to 15000 do
  begin
    for i := 0 to 31 do flags[i] := False;
    for i := 0 to 15 do vars[i] := 0;
    scene := 1;
    while scene <> 0 do
      case scene of
        1:
          begin
            Say('', 'The morning bell rang over the school.');
            Say(heroName, 'Late again... ' + friendName + ' will laugh at me.');
            Say(friendName, 'You are late, ' + heroName + '! That is ' + IntToStr(vars[0] + 1) + ' days in a row.');
            vars[0] := vars[0] + 1;
            choice := Choose(3);
            if choice = 0 then begin SetFlag(1, True); scene := 2; end
            else if choice = 1 then scene := 3
            else scene := 4;
          end;
        2:
          begin
            Say(heroName, 'Let us go to the roof after class.');
            Say(friendName, 'Only if you buy the bread.');
            vars[1] := vars[1] + 10;
            if flags[1] and (vars[1] > 20) then scene := 5 else scene := 3;
          end;
        3:
          begin
            Say('', 'The lesson dragged on. Chalk squeaked on the board.');
            Say(heroName, 'I wonder what ' + friendName + ' meant by that.');
            vars[2] := vars[2] + 1;
            if vars[2] >= 3 then scene := 5
            else if Choose(2) = 0 then scene := 2 else scene := 4;
          end;
        4:
          begin
            Say(friendName, 'Hey, ' + heroName + '. Do you have a minute?');
            if flags[1] then Say(heroName, 'For you, always.')
            else Say(heroName, 'Not now, sorry.');
            SetFlag(2, not flags[2]);
            vars[1] := vars[1] + 5;
            scene := 3;
          end;
        5:
          begin
            if flags[2] then Say('', 'Ending A: ' + IntToStr(vars[1]) + ' points.')
            else Say('', 'Ending B: ' + IntToStr(vars[1]) + ' points.');
            scene := 0;
          end;
      end;
  end;
  WriteLn(IntToStr(lineCount) + ' ' + IntToStr(textLength) + ' ' + log);
end.
