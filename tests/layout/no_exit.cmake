# The libraries beneath the tools return results: no archive of theirs refers
# to a function that ends the process, to the console's streams, or to the
# dialogue's and the tools' endings, which end it. Each archive's undefined
# symbols (nm -u, demangled) are held against the list below, and every
# offence is named, with its archive, before the test fails.
#
#     cmake -DNM=nm "-DARCHIVES=a.a;b.a" -P no_exit.cmake
#
# Refused: exit, _exit, _Exit, quick_exit, abort, terminate's C relatives
# (the process ends), the C console calls (puts, printf, vprintf, putchar,
# getchar, gets, scanf, perror, and the MinGW forms of printf), the streams
# stdin and stderr, std::cin, std::cout, std::cerr, std::clog, and the
# house's endings (qv::fail, qv::end_run, qv::end_process, qv::wait_key,
# qv::cli::usage_fail, qv::cli::file_fail).
#
# Allowed, and why:
# - fprintf, fputs, fwrite, fflush on a FILE* that the caller gives (a result
#   file, a plot); snprintf and vsnprintf into a buffer (a message as a value).
# - std::terminate: the compiler refers to it for a noexcept function that an
#   exception would leave and for the destructor of a joinable std::thread;
#   it stands for a broken invariant of the language, no decision of the room.
# - __assert_fail and the like: an assertion is a broken invariant too, and
#   the release builds compile none.
# - stdout in the one result writer (output/) alone: it flushes standard
#   output and asks ferror, to tell a tool that what it printed was lost (a
#   closed pipe, a full disk); it writes nothing there itself.
# The platform layer (console) is no library of results: it is the tools'
# own access to the terminal and the process (the key press, the end on a
# signal), and the check is not run on it.
cmake_minimum_required(VERSION 3.20)

set(refused exit _exit _Exit quick_exit abort puts printf vprintf putchar getchar gets scanf perror
    __mingw_printf __mingw_vprintf stdin stderr std::cin std::cout std::cerr std::clog)
set(refused_prefixes "qv::fail(" "qv::end_run(" "qv::end_process(" "qv::wait_key(" "qv::cli::usage_fail("
    "qv::cli::file_fail(")

set(offences "")
foreach(archive IN LISTS ARCHIVES)
  get_filename_component(name "${archive}" NAME)
  execute_process(COMMAND ${NM} -u -C "${archive}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -u -C ${archive} failed: ${err}")
  endif()
  # Brackets ([abi:cxx11]) would join list items: taken as parentheses.
  string(REPLACE "[" "(" out "${out}")
  string(REPLACE "]" ")" out "${out}")
  string(REPLACE ";" "," out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(seen "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*U[ \t]+(.+)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^__imp_" "" symbol "${symbol}")  # a MinGW import
    set(bad FALSE)
    if(symbol IN_LIST refused)
      set(bad TRUE)
    elseif(symbol STREQUAL "stdout" AND NOT name MATCHES "quorvane_output")
      set(bad TRUE)
    else()
      foreach(prefix IN LISTS refused_prefixes)
        string(FIND "${symbol}" "${prefix}" at)
        if(at EQUAL 0)
          set(bad TRUE)
        endif()
      endforeach()
    endif()
    if(bad AND NOT symbol IN_LIST seen)
      list(APPEND seen "${symbol}")
      string(APPEND offences "${name}: refers to ${symbol}\n")
    endif()
  endforeach()
endforeach()
if(NOT offences STREQUAL "")
  message(FATAL_ERROR "Libraries beneath the tools that end the process or use the console:\n${offences}")
endif()
list(LENGTH ARCHIVES count)
message(STATUS "${count} library archives: none ends the process or uses the console")
