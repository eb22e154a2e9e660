# Build helpers shared by every folder. Sources are picked up by globbing, so a
# new file needs no edit of a shared CMake file.

option(VESK_WERROR "Treat warnings in our own code as errors" ON)

function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VESK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O3 warns of overlapping copies inside std::string's operator+
  # (a false positive of its own headers, fixed in GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# Sources of a folder, without platform shims that do not build here and without
# program entry points (main.cpp), which belong to their own executables.
function(vesk_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.hpp)
  list(FILTER found EXCLUDE REGEX "/(win|mac|windows|macos)/")
  list(FILTER found EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER found EXCLUDE REGEX "/standalone/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vesk_module(<target> [DEPS libs...] [PRIVATE_DEPS libs...] [EXCLUDE regex...])
# One static library for the folder that calls it; an interface target while the
# folder holds no source yet, so dependents link it either way.
function(vesk_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  vesk_glob_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(rx IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  set(compiled ${srcs})
  list(FILTER compiled INCLUDE REGEX "\\.(c|cpp)$")
  if(compiled)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    vesk_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_PRIVATE_DEPS})
  endif()
endfunction()

# Each tools/<name>/ with a CMakeLists.txt is one tool.
function(vesk_add_tool_dirs root)
  file(GLOB children LIST_DIRECTORIES true ${root}/*)
  foreach(child IN LISTS children)
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A source file names the libraries it needs in a line "// links: a b c".
function(vesk_links_of file out)
  file(STRINGS ${file} lines REGEX "^// links:")
  set(libs "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^// links:[ ]*" "" rest "${line}")
    separate_arguments(parts UNIX_COMMAND "${rest}")
    list(APPEND libs ${parts})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
