# Product texts of the game this build makes; they reach the configuration
# library only. The defaults are the demo story's.
