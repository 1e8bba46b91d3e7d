# The house's rooms call one way only: the oscillator room calls none of the
# others, spectrum/ and synthesis/ do not call each other, the optimiser
# room calls none of the house, and no tool calls another. Fails naming
# the first include that points the other way.
#
#     cmake -DSOURCE_DIR=... -P one_way.cmake
set(rules
  "oscillator|spectrum/|synthesis/|report/|srs/|response/|quorvane/|plot/|cli/|optimise/|profile/"
  "cli|spectrum/|synthesis/|report/|srs/|response/|quorvane/|plot/|optimise/|profile/"
  "spectrum|synthesis/|report/|srs/|response/|quorvane/|optimise/|profile/"
  "synthesis|spectrum/|report/|srs/|response/|quorvane/|optimise/|profile/"
  "response|spectrum/|synthesis/|report/|srs/|quorvane/|optimise/|profile/"
  "optimise|oscillator/|spectrum/|synthesis/|report/|srs/|response/|quorvane/|plot/|cli/|profile/"
  "profile|report/|srs/|quorvane/"
  "report|profile/|srs/|quorvane/"
  "srs|profile/|report/|quorvane/")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts room)
  file(GLOB sources "${SOURCE_DIR}/src/${room}/*.h" "${SOURCE_DIR}/src/${room}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      foreach(higher IN LISTS parts)
        if(line MATCHES "^#include \"${higher}")
          message(FATAL_ERROR "${source}: ${line} calls from ${room}/ into ${higher}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
