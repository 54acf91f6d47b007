# Applied to every target of ours through tzor_target_defaults(). -Wodr speaks at a link with
# link-time optimization (the sanitizer builds, cmake/TzorSanitize.cmake).
set(TZOR_WARNINGS -Wall -Wextra -Wimplicit-fallthrough -Wodr)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "0" AND NOT "$ENV{CI}" STREQUAL "false")
  list(APPEND TZOR_WARNINGS -Werror)
endif()

function(tzor_target_defaults target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TZOR_WARNINGS}>)
endfunction()

# tzor_library(<name> SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# Declares tzor_<name> with alias tzor::<name>, public headers in include/.
function(tzor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tzor_target_defaults(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  string(REGEX REPLACE "^tzor_" "" short ${name})
  add_library(tzor::${short} ALIAS ${name})
endfunction()
