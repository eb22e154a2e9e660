# cmake -DPACK_TOOL=... -DCONTENT=... -DARCHIVE=... -DSECRET=... -P pack.cmake
# Packs every file of CONTENT into ARCHIVE with vesk-pack, encrypted with the
# password from SECRET, handed over in the environment. The archive is written
# beside its place and renamed, so a failed pack never leaves half an archive.
foreach(v PACK_TOOL CONTENT ARCHIVE SECRET)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "pack.cmake: ${v} is not set")
  endif()
endforeach()
include(${SECRET})
if(NOT VESK_DEMO_PASSWORD)
  message(FATAL_ERROR "pack.cmake: no archive password")
endif()
set(ENV{VESK_PASSWORD} "${VESK_DEMO_PASSWORD}")

file(GLOB names RELATIVE ${CONTENT} ${CONTENT}/*)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "pack.cmake: nothing to pack in ${CONTENT}")
endif()
set(partial ${ARCHIVE}.partial)
file(REMOVE ${partial})
execute_process(COMMAND ${PACK_TOOL} a ${partial} --encrypt-headers -C ${CONTENT} -- ${names}
                RESULT_VARIABLE result)
unset(ENV{VESK_PASSWORD})
if(NOT result EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "pack.cmake: vesk-pack failed (${result})")
endif()
file(RENAME ${partial} ${ARCHIVE})
