# How test binaries are built and how CTest schedules the tests (SHOTLUX_TESTS).

# What every test binary has besides the warnings:
# - GoogleTest's header costs each test source about 3 s of parsing, more than
#   most tests' own code: a binary parses it once, into a precompiled header,
#   with any further heavy header (ARGN) its sources share. Each test source
#   still includes what it uses.
# - GCC 12 and later at -O3 see out-of-bounds copies in libstdc++'s inlined
#   string concatenation (as with -Wrestrict in Warnings.cmake; GCC 14 still
#   does), which the tests do all the time.
function(shotlux_test_binary_setup target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

# What a test needs of a desktop session, as CTest labels: "display" (an X
# server), "compositor" (a Wayland compositor or desktop shell), "bus" (a
# dbus-daemon of its own). The package's build runs the tests that need none
# (ctest -LE, see debian/rules); CI runs them all.
set(SHOTLUX_SESSION_LABELS display compositor bus)
function(shotlux_tests_need label)
  if(NOT label IN_LIST SHOTLUX_SESSION_LABELS)
    message(FATAL_ERROR "shotlux_tests_need: unknown label ${label}")
  endif()
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS ${label})
endfunction()

# One test binary per component, every case registered with CTest.
#   PRECOMPILE: heavy headers that most of its sources include, besides GoogleTest's.
#   NEEDS: the labels above that its cases need.
function(shotlux_test_binary name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRECOMPILE;NEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  shotlux_warnings(${name})
  shotlux_test_binary_setup(${name} ${ARG_PRECOMPILE})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  foreach(label IN LISTS ARG_NEEDS)
    if(NOT label IN_LIST SHOTLUX_SESSION_LABELS)
      message(FATAL_ERROR "shotlux_test_binary(${name}): unknown label ${label}")
    endif()
  endforeach()
  if(ARG_NEEDS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "${ARG_NEEDS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

# A test under a real compositor or desktop shell runs several busy processes
# (the compositor, Xwayland, its clients, the companion) and must still meet
# the tool's 12-second deadline: CTest counts it as using 4 of its parallel
# jobs, so that on a small machine (scripts/test.sh runs 4 there) no other
# test competes with it for the processors. They come first of all, while
# every job is free: later CTest would find four free at the very end only.
function(shotlux_desktop_server_tests)
  set_tests_properties(${ARGN} PROPERTIES PROCESSORS 4 COST 2000)
  shotlux_tests_need(compositor ${ARGN})
endfunction()

# A Python end-to-end suite: `script` run with `args` by the build's Python,
# which finds the helpers all suites share (tests/support) on its path.
set(SHOTLUX_PYTHON_SUPPORT_DIR "${PROJECT_SOURCE_DIR}/tests/support")
function(shotlux_python_test name script)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "PYTHONPATH=${SHOTLUX_PYTHON_SUPPORT_DIR}")
endfunction()
