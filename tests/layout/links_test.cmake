# The link test against a small list of links (fixture/links.txt) that breaks
# each rule once: it must fail and name every offence, and nothing else (a
# link down the layers, quorvane/ to spectrum/, and one sideways that makes no
# circle, spectrum/ to text/, keep the one way).
#
#     cmake -DLAYOUT_DIR=... -P links_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DLINKS=${LAYOUT_DIR}/fixture/links.txt -P ${LAYOUT_DIR}/links.cmake
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "links.cmake passed links against the one way")
endif()
string(REGEX REPLACE "[ \n]+" " " err "${err}")
set(expected
  "quorvane_oscillator compiles the sources of more than one room: oscillator/ exact_power"
  "quorvane_spectrum links quorvane_steps: it points up, from spectrum/ (input and output) into quorvane/ (tools)"
  "quorvane_attic: the room attic/ is not on the map of tests/layout/layers.cmake"
  "quorvane_plot links quorvane_synthesis, which is no library of the build"
  "oscillator/ uses itself round a circle in its layer (physics)"
  "peak_statistics/ uses itself round a circle in its layer (physics)")
foreach(line IN LISTS expected)
  string(FIND "${err}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "links.cmake did not say: ${line}\nIt said: ${err}")
  endif()
endforeach()
foreach(clean "links quorvane_text" "links quorvane_spectrum" "links quorvane_console" "spectrum/ uses itself")
  string(FIND "${err}" "${clean}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "links.cmake named a link that keeps the one way (${clean}): ${err}")
  endif()
endforeach()
