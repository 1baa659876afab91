# The sources of the current folder for this system: the portable ones
# (no platform suffix) and those with this system's suffix (_Linux).
# EXCLUDE: a regular expression of further sources to leave out.
function(tsl_platform_sources out)
  cmake_parse_arguments(P "" "EXCLUDE" "" ${ARGN})
  file(GLOB common CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER common EXCLUDE REGEX "_[A-Z][a-z]+\\.cpp$")
  if(P_EXCLUDE)
    list(FILTER common EXCLUDE REGEX "${P_EXCLUDE}")
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    file(GLOB os CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_Linux.cpp)
  else()
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} has no implementation for ${CMAKE_SYSTEM_NAME}")
  endif()
  set(${out} ${common} ${os} PARENT_SCOPE)
endfunction()
