# One refusal of a tool, exactly:
#   cmake -DPROGRAM=... -DARGS=a|b|... -DCODE=n -DEXPECT_FILE=path [-DEMULATOR=a|b]
#         -P refusal_check.cmake
# The program (run by EMULATOR on a cross build) must exit with CODE and
# write nothing but the line in EXPECT_FILE to stderr.
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${EXPECT_FILE}" expected)
if(NOT code STREQUAL CODE)
  message(FATAL_ERROR "exit ${code}, expected ${CODE}; stderr: ${err}")
endif()
if(NOT err STREQUAL expected)
  message(FATAL_ERROR "stderr:\n${err}expected:\n${expected}")
endif()
