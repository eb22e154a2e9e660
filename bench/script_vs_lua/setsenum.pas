{ A door-and-key state machine over enums, with sets of states and of
  items, run over a long generated list of events. }
type
  TState = (stIdle, stWalking, stRunning, stTalking, stFighting, stDead);
  TItem = (itKey, itSword, itLamp, itMap, itRope, itCoin);
  TStates = set of TState;
  TItems = set of TItem;
var
  state: TState;
  items: TItems;
  busy: TStates;
  ev, i, seed, changes, picked, dropped, blocked: Integer;
  it: TItem;
begin
  state := stIdle;
  items := [];
  busy := [stTalking, stFighting];
  seed := 12345;
  changes := 0; picked := 0; dropped := 0; blocked := 0;
  for i := 1 to 1000000 do
  begin
    seed := (seed * 75 + 74) mod 65537;
    ev := (seed div 7) mod 8;
    if state in busy then
    begin
      if ev < 3 then begin state := stIdle; changes := changes + 1; end
      else blocked := blocked + 1;
      Continue;
    end;
    case ev of
      0: if state <> stDead then begin state := stWalking; changes := changes + 1; end;
      1: if state = stWalking then begin state := stRunning; changes := changes + 1; end;
      2: begin state := stTalking; changes := changes + 1; end;
      3: if itSword in items then begin state := stFighting; changes := changes + 1; end
         else blocked := blocked + 1;
      4, 5:
        begin
          it := TItem(seed mod 6);
          if not (it in items) then begin Include(items, it); picked := picked + 1; end;
        end;
      6:
        begin
          it := TItem((seed div 8) mod 6);
          if it in items then begin Exclude(items, it); dropped := dropped + 1; end;
        end;
    else
      if items * [itKey, itLamp] = [itKey, itLamp] then state := stIdle
      else blocked := blocked + 1;
    end;
  end;
  WriteLn(IntToStr(Ord(state)) + ' ' + IntToStr(changes) + ' ' + IntToStr(picked) + ' ' +
    IntToStr(dropped) + ' ' + IntToStr(blocked));
end.
