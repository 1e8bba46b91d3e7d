cmake_minimum_required(VERSION 3.20)
# The house's layers, top first. Every file under src/ belongs to a room: the
# folder it lies in (src/spectrum/grid.cpp: spectrum/), or for the files at the
# top of src/ its own name (src/console.cpp: console). Each room stands in one
# layer:
#
#   tools             the five tools and their command line: quorvane/ srs/
#                     report/ profile/ shock/ cli/
#   dialogue          the dialogue's own pieces beneath its steps: its record
#                     of a run (state), its checked result writes (outfile),
#                     its endings (ending/: the key press, the error message)
#   input and output  files and texts: the one result writer (output/), the
#                     SVG plots (plot/), the SRS file's lexer, reader and grid
#                     (spectrum/), the text lexing and message formatter (text/)
#   algorithms        on arrays: the optimiser (optimise/), the least-area
#                     envelope (envelope/), the simulated tests (simulate/),
#                     the synthesis and its VRS (synthesis/), the filter bank
#                     (response/)
#   physics           the oscillator (oscillator/), the peak statistics
#                     (peak_statistics/), a test profile's breakpoints
#                     (breakpoint_psd/), the 1/N-octave grid (octave_grid/)
#   numeric           exact powers (exact_power), the instruction sets (simd/),
#                     the pool of worker threads (parallel/)
#   platform          the calls that differ between POSIX and Windows (console)
#
# A room may use its own layer and any layer beneath; never a layer above. In
# a layer, rooms may use each other (the envelope is a problem for the
# optimiser, the simulated tests run the synthesis and the filter bank, the
# oscillator's peak factors are the peak statistics), but never round a
# circle: a room that another of its layer uses, directly or through others,
# may not use that room back.
set(quorvane_layers tools dialogue io algorithms physics numeric platform)
set(quorvane_layer_tools "quorvane/ srs/ report/ profile/ shock/ cli/")
set(quorvane_layer_dialogue "state outfile ending/")
set(quorvane_layer_io "output/ plot/ spectrum/ text/ whole_file/")
set(quorvane_layer_algorithms "optimise/ envelope/ simulate/ synthesis/ response/")
set(quorvane_layer_physics "oscillator/ peak_statistics/ breakpoint_psd/ octave_grid/")
set(quorvane_layer_numeric "exact_power simd/ parallel/")
set(quorvane_layer_platform "console")
set(quorvane_layer_says_io "input and output")

set(depth 0)
foreach(layer IN LISTS quorvane_layers)
  math(EXPR depth "${depth} + 1")
  string(REPLACE " " ";" rooms "${quorvane_layer_${layer}}")
  foreach(room IN LISTS rooms)
    set("depth_of_${room}" ${depth})
    if(DEFINED "quorvane_layer_says_${layer}")
      set("layer_of_${room}" "${quorvane_layer_says_${layer}}")
    else()
      set("layer_of_${room}" ${layer})
    endif()
  endforeach()
endforeach()

# quorvane_judge(what from into): the offence, if any, of one use (an include
# or a link, said in what) from the room from into the room into, appended to
# the variable offences; a use in a layer is kept in the variable sideways
# ("from>into" pairs) for quorvane_judge_circles.
macro(quorvane_judge what from into)
  if(NOT "${from}" STREQUAL "${into}")
    if(NOT DEFINED "depth_of_${into}")
      string(APPEND offences "${what} names ${into}, which is no room of the map\n")
    elseif(depth_of_${into} LESS depth_of_${from})
      string(APPEND offences "${what} points up, from ${from} (${layer_of_${from}}) into ${into} (${layer_of_${into}})\n")
    elseif(depth_of_${into} EQUAL depth_of_${from})
      list(APPEND sideways "${from}>${into}")
    endif()
  endif()
endmacro()

# quorvane_judge_circles(): every circle of uses in a layer, appended to
# offences: a room that reaches itself through the rooms of its layer.
macro(quorvane_judge_circles)
  list(REMOVE_DUPLICATES sideways)
  set(_rooms "")
  foreach(_edge IN LISTS sideways)
    string(REPLACE ">" ";" _pair "${_edge}")
    list(GET _pair 0 _from)
    list(GET _pair 1 _into)
    list(APPEND "reach_${_from}" "${_into}")
    list(APPEND _rooms "${_from}")
  endforeach()
  list(REMOVE_DUPLICATES _rooms)
  set(_changed TRUE)
  while(_changed)
    set(_changed FALSE)
    foreach(_room IN LISTS _rooms)
      foreach(_next IN LISTS "reach_${_room}")
        foreach(_far IN LISTS "reach_${_next}")
          if(NOT _far IN_LIST "reach_${_room}")
            list(APPEND "reach_${_room}" "${_far}")
            set(_changed TRUE)
          endif()
        endforeach()
      endforeach()
    endforeach()
  endwhile()
  foreach(_room IN LISTS _rooms)
    if(_room IN_LIST "reach_${_room}")
      string(APPEND offences "${_room} uses itself round a circle in its layer (${layer_of_${_room}}): ${reach_${_room}}\n")
    endif()
  endforeach()
endmacro()
