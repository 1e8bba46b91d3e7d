# The layout test against a small tree (fixture/src) that breaks each rule
# once: it must fail and name every offending include, and nothing else (a
# use down the layers, spectrum/ into synthesis/, and one sideways that makes
# no circle, spectrum/ into text/, keep the one way).
#
#     cmake -DLAYOUT_DIR=... -P one_way_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${LAYOUT_DIR}/fixture -P ${LAYOUT_DIR}/one_way.cmake
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "one_way.cmake passed a tree with includes against the one way")
endif()
string(REGEX REPLACE "[ \n]+" " " err "${err}")
set(expected
  "src/spectrum/up.cpp: #include \"quorvane/driver.h\" points up, from spectrum/ (input and output) into quorvane/ (tools)"
  "src/spectrum/record.cpp: #include \"state.h\" points up, from spectrum/ (input and output) into state (dialogue)"
  "src/spectrum/record.cpp: #include \"outfile.h\" points up, from spectrum/ (input and output) into outfile (dialogue)"
  "src/console.cpp: #include \"ending/ending.h\" points up, from console (platform) into ending/ (dialogue)"
  "src/plot/svg.cpp: #include \"../quorvane/driver.h\" names ../, which is no room of the map"
  "src/attic/old.h: the room attic/ is not on the map of tests/layout/layers.cmake"
  "oscillator/ uses itself round a circle in its layer (physics)"
  "peak_statistics/ uses itself round a circle in its layer (physics)")
foreach(line IN LISTS expected)
  string(FIND "${err}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "one_way.cmake did not say: ${line}\nIt said: ${err}")
  endif()
endforeach()
foreach(clean "reader.h" "grid.h" "oscillator.h\" points" "console.h" "lex.h" "vrs.h" "spectrum/ uses itself")
  string(FIND "${err}" "${clean}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "one_way.cmake named an include that keeps the one way (${clean}): ${err}")
  endif()
endforeach()
