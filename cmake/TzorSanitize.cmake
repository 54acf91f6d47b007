# Sanitizer builds of the whole tree: TZOR_SANITIZE=address,undefined or thread (scripts/build
# --sanitize=... sets it in a build folder of its own). Every target is compiled and linked with
# the sanitizer, so Boost.Asio, Beast and the other header-only libraries are instrumented with
# our code; the system's shared libraries (GLib/GTK, WebKit, libcurl) are not.
#
# These builds also link with link-time optimization: the linker then sees every translation
# unit at once and reports two different definitions of one type, enum or virtual table
# (-Wodr), which fails the link (odr_link.sh).
set(TZOR_SANITIZE "" CACHE STRING "Sanitizers the whole tree is built with: address,undefined or thread")
set(TZOR_SANITIZE_FLAGS "")
if(TZOR_SANITIZE)
  string(REPLACE "," ";" sanitizers "${TZOR_SANITIZE}")
  list(SORT sanitizers)
  if(NOT sanitizers STREQUAL "address;undefined" AND NOT sanitizers STREQUAL "thread")
    message(FATAL_ERROR "TZOR_SANITIZE is '${TZOR_SANITIZE}': it takes address,undefined or thread")
  endif()
  # Undefined behaviour stops the program at its first finding, like the other two, so a
  # finding fails the test that caused it.
  set(TZOR_SANITIZE_FLAGS -fsanitize=${TZOR_SANITIZE} -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
  add_compile_options(${TZOR_SANITIZE_FLAGS})
  add_link_options(-fsanitize=${TZOR_SANITIZE})
  # The sanitizers' extra branches make g++ 12 see uninitialized values that are not (Beast's
  # parser, std::optional members); the plain build keeps the warning.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)

  include(CheckIPOSupported)
  check_ipo_supported(RESULT lto_ok OUTPUT lto_output LANGUAGES C CXX)
  if(NOT lto_ok)
    message(FATAL_ERROR "Link-time optimization is not available: ${lto_output}")
  endif()
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  add_link_options(-Wodr)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/odr_link.sh)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/odr_link.sh)
  # With LTO every link compiles the code it takes in, in as many processes as -flto asks:
  # links share the build's jobs instead of each taking the whole machine.
  if(DEFINED ENV{TZOR_JOBS} AND "$ENV{TZOR_JOBS}" MATCHES "^[1-9][0-9]*$")
    set(jobs $ENV{TZOR_JOBS})
  else()
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  math(EXPR links "(${jobs} + 3) / 4")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS tzor_lto_link=${links})
  set(CMAKE_JOB_POOL_LINK tzor_lto_link)
  add_link_options(-flto=4)
endif()

# tzor_sanitized(<target>): a test that must always run sanitized (the fuzz tests) gets
# AddressSanitizer and UndefinedBehaviorSanitizer in a plain build; in a sanitizer build it
# already has the tree's.
function(tzor_sanitized target)
  if(NOT TZOR_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
