include(GoogleTest)

# tzor_test(<name> SOURCES ... LIBS ...): one gtest binary, its cases discovered at test time.
function(tzor_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  tzor_target_defaults(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    EXTRA_ARGS --gtest_shuffle
    PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
