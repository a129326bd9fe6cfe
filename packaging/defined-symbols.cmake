# The static library defines nothing of its own outside the C API's lhx_*
# names and namespace lhx, so that it cannot clash with a caller's symbols.
# Weak definitions (the C++ runtime's templates instantiated inline) are the
# runtime's, shared with every other user of it, and not counted.
#   cmake -D nm=NM -D library=liblhx.a -P defined-symbols.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${nm} -C --defined-only ${library}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${nm} -C --defined-only ${library} failed: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(foreign)
set(count 0)
foreach(line IN LISTS lines)
  # "address type name": global strong symbols are T, D, B and R.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [TDBR] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|non-virtual thunk to|virtual thunk to) " "" owner "${name}")
  if(NOT owner MATCHES "^lhx(_|::)")
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(foreign)
  list(REMOVE_DUPLICATES foreign)
  list(JOIN foreign "\n  " foreign)
  message(FATAL_ERROR "${library} defines names outside lhx_* and namespace lhx:\n  ${foreign}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${library}: no symbols read")
endif()
message(STATUS "${library}: all ${count} global definitions are lhx_* or in namespace lhx")
