# One program's command line as a user first tries it:
#   cmake -DPROGRAM=path -DWORK=folder [-DEMULATOR=a|b|c] -P check_help.cmake
# --help and -h print the same usage on stdout, nothing on stderr, and exit
# 0; an unknown option is refused on stderr with (at least the first line
# of) the usage and exit code 2. Neither may do
# anything else: the commands a script would start its work with (cmake,
# ctest, apt-get, sudo, dpkg-query, git, make, valgrind, qemu-arm) come first
# on PATH as stand-ins that leave a mark, and no mark may appear.
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
set(marks ${WORK}/marks)
foreach(tool cmake ctest apt-get sudo dpkg-query git make valgrind qemu-arm)
  file(WRITE ${WORK}/bin/${tool} "#!/bin/sh\necho \"${tool} $*\" >> '${marks}'\nexit 1\n")
  file(CHMOD ${WORK}/bin/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
set(ENV{PATH} "${WORK}/bin:$ENV{PATH}")

function(run result)
  execute_process(COMMAND ${emulator} ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code TIMEOUT 20)
  set(${result}_out "${out}" PARENT_SCOPE)
  set(${result}_err "${err}" PARENT_SCOPE)
  set(${result}_code "${code}" PARENT_SCOPE)
endfunction()


run(long --help)
run(short -h)
run(bad --no-such-option)
if(EXISTS ${marks})
  file(READ ${marks} started)
  message(FATAL_ERROR "${PROGRAM}: its usage ran commands:\n${started}")
endif()
if(NOT long_code STREQUAL "0" OR NOT long_out MATCHES "^usage: " OR NOT long_err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help: exit ${long_code}, stdout:\n${long_out}\nstderr:\n${long_err}")
endif()
if(NOT short_code STREQUAL "0" OR NOT short_out STREQUAL long_out)
  message(FATAL_ERROR "${PROGRAM} -h: exit ${short_code}, not the usage of --help:\n${short_out}")
endif()
# The refusal shows at least the usage's first line, the synopsis.
string(REGEX MATCH "^[^\n]*" synopsis "${long_out}")
string(FIND "${bad_err}" "${synopsis}" at)
if(NOT bad_code STREQUAL "2" OR at EQUAL -1 OR NOT bad_out STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --no-such-option: exit ${bad_code} (2 expected), "
                      "stdout:\n${bad_out}\nstderr (the usage expected):\n${bad_err}")
endif()
file(REMOVE_RECURSE ${WORK})
