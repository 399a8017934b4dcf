# Runs CTest on the tests of a build folder matching REGEX as on a CPU whose
# best x86 set is BEST (NAIL_TEST_CPU_BEST_SET, cpu_sets.h) and expects
# CTest's summary to count all but PASSED of them as skipped, none failed:
#   cmake -DCTEST=ctest -DDIR=folder -DREGEX=re -DBEST=set -DPASSED=n -P check_skips.cmake
set(ENV{NAIL_TEST_CPU_BEST_SET} ${BEST})
execute_process(COMMAND ${CTEST} --test-dir ${DIR} -R ${REGEX}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
string(REGEX MATCHALL "\\(Skipped\\)" skips "${out}")
list(LENGTH skips skipped)
set(total 0)
if(out MATCHES "0 tests failed out of ([0-9]+)\n")
  set(total ${CMAKE_MATCH_1})
endif()
math(EXPR passed "${total} - ${skipped}")
if(NOT status EQUAL 0 OR NOT passed EQUAL PASSED OR skipped EQUAL 0)
  message(FATAL_ERROR "expected all but ${PASSED} of the tests skipped and none failed; CTest "
                      "exited with ${status} and counted ${skipped} of ${total} skipped:\n${out}")
endif()
message(STATUS "${skipped} of ${total} skipped")
