# The house's rooms call one way only: the oscillator room calls none of the
# others, and spectrum/ and synthesis/ do not call each other. Fails naming
# the first include that points the other way.
#
#     cmake -DSOURCE_DIR=... -P one_way.cmake
set(rules
  "oscillator|spectrum/|synthesis/|report/|srs/|response/|quorvane/|plot/|cli/|output/"
  "output|spectrum/|synthesis/|report/|srs/|response/|quorvane/|plot/|cli/|oscillator/|console.h"
  "cli|spectrum/|synthesis/|report/|srs/|response/|quorvane/|plot/"
  "spectrum|synthesis/|report/|srs/|response/|quorvane/"
  "synthesis|spectrum/|report/|srs/|response/|quorvane/"
  "response|spectrum/|synthesis/|report/|srs/|quorvane/")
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
