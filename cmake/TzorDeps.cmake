# Outside libraries, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# Both in their header-only forms, compiled into the programs: two fewer shared libraries mapped
# and relocated at every start.
# The definition holds for the whole tree, so a file that includes fmt through another
# library's headers compiles it the same way.
add_compile_definitions(FMT_HEADER_ONLY=1)
add_library(tzor_fmt INTERFACE)
target_link_libraries(tzor_fmt INTERFACE fmt::fmt-header-only)
add_library(tzor::fmt ALIAS tzor_fmt)
add_library(tzor_spdlog INTERFACE)
target_compile_definitions(tzor_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_include_directories(tzor_spdlog INTERFACE
                           $<TARGET_PROPERTY:spdlog::spdlog_header_only,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(tzor_spdlog INTERFACE Threads::Threads tzor::fmt)
add_library(tzor::spdlog ALIAS tzor_spdlog)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
# Linked from its archive where the package has one: every shared library is mapped and
# relocated before `main`, which a desktop start pays on each launch.
find_library(TZOR_SQLITE3_ARCHIVE NAMES libsqlite3.a NO_CACHE)
if(TZOR_SQLITE3_ARCHIVE)
  set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION "${TZOR_SQLITE3_ARCHIVE}"
                        INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS};Threads::Threads")
endif()
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
# The worker archive's checksums.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(CLI11 CONFIG QUIET)

# Tests and benchmarks are built when their packages are there. The options stay as the user set
# them in the cache; only this configure run's value is switched off, so a later configure after
# `scripts/setup test` (or `scripts/bench`) turns them on again in the same build folder.
if(TZOR_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT TARGET GTest::gtest_main OR NOT TARGET GTest::gmock)
    message(NOTICE "Tests are not built: googletest is not installed (scripts/setup test installs it)")
    set(TZOR_BUILD_TESTS OFF)
  endif()
endif()
if(TZOR_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT TARGET benchmark::benchmark)
    message(NOTICE "Benchmarks are not built: Google Benchmark is not installed (scripts/bench installs it)")
    set(TZOR_BUILD_BENCH OFF)
  endif()
endif()
# Read by the scripts to tell whether this build folder has the tests and benchmarks in it.
set(TZOR_TESTS_BUILT ${TZOR_BUILD_TESTS} CACHE INTERNAL "")
set(TZOR_BENCH_BUILT ${TZOR_BUILD_BENCH} CACHE INTERNAL "")
