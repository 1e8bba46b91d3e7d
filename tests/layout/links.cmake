# The libraries link one way only: down the layers of layers.cmake, as their
# includes do (one_way.cmake). LINKS names a file with a line for each library
# and program of the build beneath src/, which tests/CMakeLists.txt writes at
# configure time from each target's LINK_LIBRARIES:
#
#     TARGET ROOMS LIBRARIES
#
# ROOMS: the rooms of the target's sources, comma-separated; LIBRARIES: the
# house's libraries it links, comma-separated ("-" for none). A target whose
# sources lie in more than one room, or that links a library of a higher layer
# or of a room the map does not name, or links that go round a circle in a
# layer, fail the test; every offence is named first.
#
#     cmake -DLINKS=... -P links.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

file(STRINGS "${LINKS}" lines)
set(offences "")
set(sideways "")
set(targets "")
foreach(line IN LISTS lines)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 target)
  list(GET fields 1 rooms)
  string(REPLACE "," ";" rooms "${rooms}")
  list(LENGTH rooms count)
  if(NOT count EQUAL 1)
    string(JOIN " " rooms_said ${rooms})
    string(APPEND offences "${target} compiles the sources of more than one room: ${rooms_said}\n")
  endif()
  list(GET rooms 0 "room_of_${target}")
  list(GET fields 2 "links_of_${target}")
  list(APPEND targets "${target}")
endforeach()
foreach(target IN LISTS targets)
  set(room "${room_of_${target}}")
  if(NOT DEFINED "depth_of_${room}")
    string(APPEND offences "${target}: the room ${room} is not on the map of tests/layout/layers.cmake\n")
    continue()
  endif()
  string(REPLACE "," ";" libraries "${links_of_${target}}")
  foreach(library IN LISTS libraries)
    if(library STREQUAL "-")
      continue()
    endif()
    if(NOT DEFINED "room_of_${library}")
      string(APPEND offences "${target} links ${library}, which is no library of the build\n")
      continue()
    endif()
    quorvane_judge("${target} links ${library}: it" "${room}" "${room_of_${library}}")
  endforeach()
endforeach()
quorvane_judge_circles()

if(offences)
  message(FATAL_ERROR "Links against the one way of the house:\n${offences}")
endif()
