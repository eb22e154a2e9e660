# Product texts of the game this build makes; they reach the configuration
# library only. The defaults are the demo story's. A real product sets its own
# (its pass-phrase above all) in its build settings and never commits them.
set(VESK_PRODUCT_TITLE "Vesk Demo Story" CACHE STRING "Game title shown in the version window")
set(VESK_PRODUCT_MAKER "Vesk Project" CACHE STRING "Maker's name")
set(VESK_PRODUCT_WEBSITE "https://vesk.invalid/" CACHE STRING "Maker's web address")
set(VESK_PRODUCT_ARCHIVE "storage.dat" CACHE STRING "File name of the storage archive")
set(VESK_PRODUCT_SCRIPT "mainscript.pas" CACHE STRING "Main script inside the storage archive")
# Demo value of the product shape: 11 code units with one ASCII colon.
set(VESK_PRODUCT_PASSPHRASE "VeskDemo:01" CACHE STRING "Pass-phrase the archive password is derived from")

# A text as a C string literal: backslashes and quotes escaped.
function(vesk_c_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(vesk_config_product_definitions target)
  foreach(name TITLE MAKER WEBSITE ARCHIVE SCRIPT PASSPHRASE)
    vesk_c_literal(lit "${VESK_PRODUCT_${name}}")
    target_compile_definitions(${target} PRIVATE "VESK_PRODUCT_${name}=${lit}")
  endforeach()
  target_compile_definitions(${target} PRIVATE VESK_CONFIG_BUILDING=1)
endfunction()

# Key of the script cache's scrambler (a 32-bit number, "0x" and up to 8 hex digits).
set(VESK_SCRIPT_CACHE_KEY "0x5A3C96E1" CACHE STRING "Scrambling key of the script cache files")
if(NOT VESK_SCRIPT_CACHE_KEY MATCHES "^0[xX][0-9A-Fa-f]+$")
  message(FATAL_ERROR "VESK_SCRIPT_CACHE_KEY must be a hexadecimal number like 0x5A3C96E1")
endif()
string(LENGTH "${VESK_SCRIPT_CACHE_KEY}" _vesk_key_len)
if(_vesk_key_len GREATER 10)
  message(FATAL_ERROR "VESK_SCRIPT_CACHE_KEY must fit in 32 bits")
endif()
