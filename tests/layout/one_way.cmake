# The house's rooms call one way only: down. Every file under src/ belongs to a
# room: the folder it lies in (src/spectrum/grid.cpp: spectrum/), or for the
# files at the top of src/ its own name (src/console.cpp: console). The rooms
# stand on levels, top first:
#
#   1  the tools:               quorvane/ report/ srs/ profile/ shock/
#   2  the dialogue's checked writes of its result files:
#                               outfile
#   3  the dialogue's record of a run:
#                               state
#   4  the dialogue's endings:  ending/  (end_run and fail: the dialogue and its
#                               result writes end a run through it, down; the
#                               other tools never reach it; it discards the
#                               result files not yet complete)
#   5  the breakpoint envelope: envelope/ (on the optimiser)
#   6  shared rooms that build on the rooms below:
#                               cli/ plot/ simulate/ optimise/
#   7  the spectra:             synthesis/ spectrum/ response/ (on arrays; they
#                               return their refusals as values)
#   8  the one result writer:   output/
#   9  text lexing:             text/
#                               breakpoint_psd/ (a test profile's breakpoints)
#  10  beside the bottom:       console (platform calls alone) oscillator/
#                               parallel/ (the one pool of worker threads)
#                               exact_power simd/
#  11  the bottom:              octave_grid/ (the 1/N-octave grid and the SRS
#                               on it) peak_statistics/
#
# A file may include its own room and any room of a lower level: an include
# into its own level (sideways) or a higher one (up) fails the test, as does
# a room or an include that the map does not name. A room of the map that does
# not exist yet has nothing to check. Every offending include is named, with
# its file, before the test fails.
#
#     cmake -DSOURCE_DIR=... -P one_way.cmake
set(levels
  "quorvane/ report/ srs/ profile/ shock/"
  "outfile"
  "state"
  "ending/"
  "envelope/"
  "cli/ plot/ simulate/ optimise/"
  "synthesis/ spectrum/ response/"
  "output/"
  "text/ breakpoint_psd/"
  "console oscillator/ exact_power simd/ parallel/ whole_file/"
  "octave_grid/ peak_statistics/")

set(level 0)
foreach(rooms IN LISTS levels)
  math(EXPR level "${level} + 1")
  string(REPLACE " " ";" rooms "${rooms}")
  foreach(room IN LISTS rooms)
    set("level_of_${room}" ${level})
  endforeach()
endforeach()

# The room of a path relative to src/, or of an include's text.
function(room_of path out)
  if(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}/" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "\\.[^.]*$" "" name "${path}")
    set(${out} "${name}" PARENT_SCOPE)
  endif()
endfunction()

set(offences "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hh" "${SOURCE_DIR}/src/*.hpp"
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.cc")
foreach(source IN LISTS sources)
  room_of("${source}" room)
  if(NOT DEFINED "level_of_${room}")
    string(APPEND offences "src/${source}: the room ${room} is not on the map of tests/layout/one_way.cmake\n")
    continue()
  endif()
  set(own ${level_of_${room}})
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    room_of("${target}" into)
    if(into STREQUAL room)
      continue()
    endif()
    if(NOT DEFINED "level_of_${into}")
      string(APPEND offences "src/${source}: ${line} names ${into}, which is no room of the map\n")
    elseif(level_of_${into} EQUAL own)
      string(APPEND offences "src/${source}: ${line} points sideways, from ${room} into ${into} (both level ${own})\n")
    elseif(level_of_${into} LESS own)
      string(APPEND offences "src/${source}: ${line} points up, from ${room} (level ${own}) into ${into} (level ${level_of_${into}})\n")
    endif()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Includes against the one way of the house:\n${offences}")
endif()
