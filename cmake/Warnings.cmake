# Applied per target so that third-party code (GoogleTest macros aside) keeps its own flags.
function(shotlux_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  # GCC 12 at -O3 reports overlapping copies of billions of bytes inside
  # libstdc++'s own "x" + std::string (GCC bug 105329): noise, not a finding.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(SHOTLUX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
