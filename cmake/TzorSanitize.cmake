# Sanitizer builds of the whole tree: TZOR_SANITIZE=address,undefined or thread (scripts/build
# --sanitize=... sets it in a build folder of its own). Every target is compiled and linked with
# the sanitizer, so Boost.Asio, Beast and the other header-only libraries are instrumented with
# our code; the system's shared libraries (GLib/GTK, WebKit, libcurl) are not.
#
# These builds also check the one-definition rule: every file is compiled for link-time
# optimization as well, and one link-time link of every library of the tree (tzor_odr_check)
# sees all their translation units at once, where the linker reports two different definitions
# of one type, enum or virtual table (-Wodr); odr_link.sh fails the build then. The programs and
# tests themselves link the files' ordinary code: a link-time-optimized link compiles everything
# it takes in once more, minutes for each of the hundred test programs.
set(TZOR_SANITIZE "" CACHE STRING "Sanitizers the whole tree is built with: address,undefined or thread")
set(TZOR_SANITIZE_FLAGS "")
if(TZOR_SANITIZE)
  string(REPLACE "," ";" sanitizers "${TZOR_SANITIZE}")
  list(SORT sanitizers)
  if(NOT sanitizers STREQUAL "address;undefined" AND NOT sanitizers STREQUAL "thread")
    message(FATAL_ERROR "TZOR_SANITIZE is '${TZOR_SANITIZE}': it takes address,undefined or thread")
  endif()
  # A sanitizer's timings say nothing of the program's: its builds have no benchmarks.
  set(TZOR_BUILD_BENCH OFF)
  # Undefined behaviour stops the program at its first finding, like the other two, so a
  # finding fails the test that caused it.
  set(TZOR_SANITIZE_FLAGS -fsanitize=${TZOR_SANITIZE} -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
  # Without the dynamic-type check: it opens a pipe for each type it has not seen yet, so in a
  # program at its descriptor limit (the API under a connection flood, which a test drives) it
  # reports every such call as one on a wrong object. Use after free, which it would also
  # show, is AddressSanitizer's.
  if(TZOR_SANITIZE MATCHES "undefined")
    list(APPEND TZOR_SANITIZE_FLAGS -fno-sanitize=vptr)
  endif()
  add_compile_options(${TZOR_SANITIZE_FLAGS})
  # A sanitizer's report needs file and line, not variables; with the link-time forms beside the
  # code, full debug information made the folder several times the plain build's.
  add_compile_options(-g1 -gz)
  add_link_options(-fsanitize=${TZOR_SANITIZE})
  # ThreadSanitizer does not model a lone fence (g++ warns of each): Asio's reference counts on
  # std::atomic free what they kept after one, which it reports as a race. Asio's own atomic
  # counts synchronize by the decrement itself.
  if(TZOR_SANITIZE STREQUAL "thread")
    add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
  endif()
  # The sanitizers' extra branches make g++ 12 see uninitialized values that are not (Beast's
  # parser, std::optional members) and a new/delete mismatch in Asio's coroutine frame allocator
  # in more files than the plain build does, where they stay warnings. AddressSanitizer reports a
  # real mismatch when it happens.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)

  # Objects with both the optimizer's intermediate form and ordinary code; archives indexed by
  # the compiler's own ar, whose index the link-time link reads.
  add_compile_options(-flto -ffat-lto-objects)
  set(CMAKE_AR ${CMAKE_CXX_COMPILER_AR})
  set(CMAKE_RANLIB ${CMAKE_CXX_COMPILER_RANLIB})
  add_link_options(-fno-lto)

  # Every static library of the tree, once the whole tree is read, merged into one object for
  # link-time optimization (an incremental link: the linker reads and merges every unit's types,
  # where it reports the clashes, and compiles nothing).
  function(tzor_static_libraries dir out)
    set(found "")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      tzor_static_libraries(${sub} more)
      list(APPEND found ${more})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
  endfunction()
  function(tzor_odr_check)
    tzor_static_libraries(${CMAKE_SOURCE_DIR} libs)
    set(archives "")
    foreach(lib IN LISTS libs)
      list(APPEND archives $<TARGET_FILE:${lib}>)
    endforeach()
    set(out ${CMAKE_BINARY_DIR}/odr_check.o)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/odr_link.sh ${CMAKE_CXX_COMPILER} -r -flto
              -flinker-output=rel -Wodr -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
              -o ${out}
      DEPENDS ${libs} ${PROJECT_SOURCE_DIR}/cmake/odr_link.sh
      COMMENT "Checking the one-definition rule across every library"
      VERBATIM)
    add_custom_target(tzor_odr_check ALL DEPENDS ${out})
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tzor_odr_check)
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
