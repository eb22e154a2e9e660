-- A door-and-key state machine over enums, with sets of states and of
-- items, run over a long generated list of events.
local stIdle, stWalking, stRunning, stTalking, stFighting, stDead = 0, 1, 2, 3, 4, 5
local itKey, itSword, itLamp = 0, 1, 2
local state = stIdle
local items = {}
local busy = { [stTalking] = true, [stFighting] = true }
local seed = 12345
local changes, picked, dropped, blocked = 0, 0, 0, 0
for i = 1, 1000000 do
  seed = (seed * 75 + 74) % 65537
  local ev = math.floor(seed / 7) % 8
  if busy[state] then
    if ev < 3 then state = stIdle; changes = changes + 1
    else blocked = blocked + 1 end
  else
    if ev == 0 then
      if state ~= stDead then state = stWalking; changes = changes + 1 end
    elseif ev == 1 then
      if state == stWalking then state = stRunning; changes = changes + 1 end
    elseif ev == 2 then
      state = stTalking; changes = changes + 1
    elseif ev == 3 then
      if items[itSword] then state = stFighting; changes = changes + 1
      else blocked = blocked + 1 end
    elseif ev == 4 or ev == 5 then
      local it = seed % 6
      if not items[it] then items[it] = true; picked = picked + 1 end
    elseif ev == 6 then
      local it = math.floor(seed / 8) % 6
      if items[it] then items[it] = nil; dropped = dropped + 1 end
    else
      if items[itKey] and items[itLamp] then state = stIdle
      else blocked = blocked + 1 end
    end
  end
end
print(string.format("%d %d %d %d %d", state, changes, picked, dropped, blocked))
