# Runs one guest program of known counts under qemu-arm with the count plugin
# and compares the plugin's totals with what the program executes.
#   cmake -DQEMU=qemu-arm -DPLUGIN=lib.so -DGUEST=prog -DOUT=file
#         -DINSNS=n -DLOADED=n -DSTORED=n -P check_plugin.cmake
execute_process(COMMAND ${QEMU} -cpu cortex-a9 -plugin ${PLUGIN},out=${OUT} ${GUEST}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GUEST} under the plugin exited with ${status}")
endif()
file(STRINGS ${OUT} total REGEX "^total ")
set(expected "total ${INSNS} ${LOADED} ${STORED}")
if(NOT total STREQUAL expected)
  message(FATAL_ERROR "plugin counted '${total}', the program executes '${expected}'")
endif()
file(STRINGS ${OUT} blocks REGEX "^block ")
# The blocks' lines must add up to the total, or the per-symbol breakdown
# would not add up to the counts it explains.
set(sum 0)
foreach(line IN LISTS blocks)
  string(REGEX MATCH "^block [0-9a-f]+ ([0-9]+) " ignored "${line}")
  math(EXPR sum "${sum} + ${CMAKE_MATCH_1}")
endforeach()
if(NOT sum EQUAL INSNS)
  message(FATAL_ERROR "the block lines add up to ${sum} instructions, not ${INSNS}")
endif()
message(STATUS "${expected}")
