# The shared library exports exactly the functions that include/lhx.h
# declares with LHX_API. Anything else exported (a C++ name, a helper that
# lost its hidden visibility) would become part of liblhx's ABI; a function
# missing would fail the callers' link.
#   cmake -D nm=NM -D library=LIB -D header=lhx.h -P exported-symbols.cmake
# reads the ELF library's dynamic symbols (CTest, ./dev.sh package-check);
#   cmake -D names=FILE -D library=NAME -D header=lhx.h -P exported-symbols.cmake
# takes the exported names from FILE, one a line (lhx.dll's, read by objdump).
cmake_minimum_required(VERSION 3.25)
if(DEFINED names)
  file(STRINGS ${names} exported)
else()
  execute_process(COMMAND ${nm} -D --defined-only ${library}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${nm} -D --defined-only ${library} failed: ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(exported)
  set(versions)
  set(absolute)
  foreach(line IN LISTS lines)
    # "address type name[@@version]"; the version node itself is listed as
    # an absolute symbol of its own name, which is no function.
    string(REGEX MATCH "([^ ]+) ([^ @]+)(@@?([^ ]+))?$" _ "${line}")
    if(CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND absolute ${CMAKE_MATCH_2})
    else()
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
    list(APPEND versions ${CMAKE_MATCH_4})
  endforeach()
  foreach(name IN LISTS absolute)
    if(NOT name IN_LIST versions)
      list(APPEND exported ${name})
    endif()
  endforeach()
endif()
list(SORT exported)

file(READ ${header} text)
# A declaration may break its line after the return type.
string(REGEX MATCHALL "LHX_API[^;(]*[ *]lhx_[a-z0-9_]+\\(" declarations "${text}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "lhx_[a-z0-9_]+\\($" name "${declaration}")
  string(REGEX REPLACE "\\($" "" name "${name}")
  list(APPEND declared ${name})
endforeach()
list(SORT declared)

set(extra ${exported})
set(missing ${declared})
if(declared AND exported)
  list(REMOVE_ITEM extra ${declared})
  list(REMOVE_ITEM missing ${exported})
endif()
if(extra OR missing OR NOT declared)
  list(JOIN extra "\n  " extra)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "${library}:\nexported but not declared in lhx.h:\n  ${extra}\n"
    "declared in lhx.h but not exported:\n  ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${library}: exports the ${count} functions of lhx.h and nothing else")
