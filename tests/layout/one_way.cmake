# The house's rooms call one way only: down the layers of layers.cmake.
# Checked here on the includes of every file under src/: an include into a
# higher layer fails the test, as does a room or an include that the map does
# not name, or includes that go round a circle in a layer. A room of the map
# that does not exist yet has nothing to check. Every offence is named, with
# its file, before the test fails. (layout/links.cmake checks the same map on
# the libraries' link lines.)
#
#     cmake -DSOURCE_DIR=... -P one_way.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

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
set(sideways "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hh" "${SOURCE_DIR}/src/*.hpp"
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.cc")
foreach(source IN LISTS sources)
  room_of("${source}" room)
  if(NOT DEFINED "depth_of_${room}")
    string(APPEND offences "src/${source}: the room ${room} is not on the map of tests/layout/layers.cmake\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    room_of("${target}" into)
    quorvane_judge("src/${source}: ${line}" "${room}" "${into}")
  endforeach()
endforeach()
quorvane_judge_circles()

if(offences)
  message(FATAL_ERROR "Includes against the one way of the house:\n${offences}")
endif()
