# GoogleTest: Debian's prebuilt libraries natively, built from Debian's source when cross-compiling.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(ZORVANE_GTEST_MAIN GTest::gtest GTest::gmock)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
  set(ZORVANE_GTEST_MAIN GTest::gtest GTest::gmock)
endif()
include(GoogleTest)

# Under 32-bit Wine every program start is emulated (qemu-i386) and costs seconds, so there each
# GoogleTest program runs once as a whole rather than once per test.
option(ZORVANE_TEST_WHOLE_PROGRAMS "Cross builds: each GoogleTest program runs once, not per test"
       OFF)

# zorvane_add_test(name SOURCES ... LIBS ... [EXCLUDE filter]): one GoogleTest program,
# registered test by test. EXCLUDE leaves out tests that another CTest test runs (say on a display).
function(zorvane_add_test name)
  cmake_parse_arguments(T "" "EXCLUDE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/unit/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${ZORVANE_GTEST_MAIN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set(environment "ZORVANE_BIN=${CMAKE_BINARY_DIR}/bin")
  if(CMAKE_CROSSCOMPILING AND NOT ZORVANE_TEST_WHOLE_PROGRAMS)
    # Under Wine each test is its own CTest test, found by running the program through the runner,
    # and named after its program too (every program has the tests of test_main.cpp).
    set(filter)
    if(T_EXCLUDE)
      set(filter TEST_FILTER "-${T_EXCLUDE}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                         TEST_PREFIX "${name}." PROPERTIES ENVIRONMENT "${environment}")
  else()
    # One CTest test per program, so its GoogleTest summary is kept in the output.
    set(filter)
    if(T_EXCLUDE)
      set(filter --gtest_filter=-${T_EXCLUDE})
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter})
    if(CMAKE_CROSSCOMPILING)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300)
    endif()
  endif()
endfunction()
