# Writes a page's scdoc source with the shared desktops section and the version
# put in: cmake -DSOURCE=… -DSECTION=… -DVERSION=… -DOUTPUT=… -P compose.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" page)
file(READ "${SECTION}" section)
string(REPLACE "@DESKTOPS@\n" "${section}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
if(page MATCHES "@[A-Z]+@")
  message(FATAL_ERROR "${SOURCE}: unknown placeholder ${CMAKE_MATCH_0}")
endif()
file(WRITE "${OUTPUT}" "${page}")
