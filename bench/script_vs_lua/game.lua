-- A scene script as a story plays it: lines of dialogue with names and
-- variables put into the text, flags and counters, choices, and a jump
-- from scene to scene, run for many play-throughs.
local flags, vars = {}, {}
local log = ""
local lineCount, textLength, seed = 0, 0, 11
local heroName, friendName = "Aoi", "Ren"

local function say(name, text)
  local line
  if name == "" then line = text
  else line = name .. "「" .. text .. "」" end
  textLength = textLength + #line
  lineCount = lineCount + 1
  if lineCount % 500 == 0 then log = line:sub(1, 20) end
end

local function choose(count)
  seed = (seed * 75 + 74) % 65537
  return seed % count
end

local function setFlag(index, value) flags[index] = value end

for run = 1, 15000 do
  for i = 0, 31 do flags[i] = false end
  for i = 0, 15 do vars[i] = 0 end
  local scene = 1
  while scene ~= 0 do
    if scene == 1 then
      say("", "The morning bell rang over the school.")
      say(heroName, "Late again... " .. friendName .. " will laugh at me.")
      say(friendName, "You are late, " .. heroName .. "! That is " .. (vars[0] + 1) .. " days in a row.")
      vars[0] = vars[0] + 1
      local choice = choose(3)
      if choice == 0 then setFlag(1, true); scene = 2
      elseif choice == 1 then scene = 3
      else scene = 4 end
    elseif scene == 2 then
      say(heroName, "Let us go to the roof after class.")
      say(friendName, "Only if you buy the bread.")
      vars[1] = vars[1] + 10
      if flags[1] and vars[1] > 20 then scene = 5 else scene = 3 end
    elseif scene == 3 then
      say("", "The lesson dragged on. Chalk squeaked on the board.")
      say(heroName, "I wonder what " .. friendName .. " meant by that.")
      vars[2] = vars[2] + 1
      if vars[2] >= 3 then scene = 5
      elseif choose(2) == 0 then scene = 2 else scene = 4 end
    elseif scene == 4 then
      say(friendName, "Hey, " .. heroName .. ". Do you have a minute?")
      if flags[1] then say(heroName, "For you, always.")
      else say(heroName, "Not now, sorry.") end
      setFlag(2, not flags[2])
      vars[1] = vars[1] + 5
      scene = 3
    elseif scene == 5 then
      if flags[2] then say("", "Ending A: " .. vars[1] .. " points.")
      else say("", "Ending B: " .. vars[1] .. " points.") end
      scene = 0
    end
  end
end
print(string.format("%d %d %s", lineCount, textLength, log))
