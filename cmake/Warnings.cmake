# Applied per target so that third-party code (GoogleTest macros aside) keeps its own flags.
function(shotlux_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(SHOTLUX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One test binary per component, every case registered with CTest.
function(shotlux_test_binary name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  shotlux_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()
