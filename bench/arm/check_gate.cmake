# The count gate (nail_count_table gate) on made-up measurements against a
# made-up baseline, one case per run:
#   cmake -DTABLE=nail_count_table -DWORK=folder -DCASE=name -P check_gate.cmake
# The baseline: workload a spends nothing in the C library, workload g half
# of its count (memset), each on the NEON build.
set(base_compiler "arm-linux-gnueabihf-g++ (Debian 12.2.0-14) 12.2.0")
set(base_libc "libc6-armhf-cross 2.36-8cross1")
set(base_qemu "qemu-arm version 7.2.22 (Debian 1:7.2+dfsg-7+deb12u18+b3)")
set(baseline "${WORK}/baseline.txt")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)
file(WRITE ${baseline} "# made by check_gate.cmake\n"
  "compiler ${base_compiler}\nlibc ${base_libc}\n"
  "workload a nail_nv12_rgb\ncount neon a 1000000 0\nsymbol neon a 1000000 libsegrun.so:convert_nv12\n"
  "workload g nail_session_frame\ncount neon g 2000000 0\n"
  "symbol neon g 1000000 libc.so.6:memset\nsymbol neon g 1000000 libsegrun.so:map_grid\n")

# measure(compiler libc qemu id=count...): the results folder of one run that
# measured these workloads: one call counted as the second run's total
# less the first's.
function(measure compiler libc qemu)
  set(dir ${WORK}/run)
  file(WRITE ${dir}/versions "compiler ${compiler}\nqemu ${qemu}\nlibc ${libc}\n")
  file(WRITE ${dir}/calls "1\n")
  file(WRITE ${dir}/list.neon "")
  file(WRITE ${dir}/manifest "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 id)
    list(GET pair 1 count)
    file(APPEND ${dir}/list.neon "${id}|ours|0|-|-|workload ${id}\n")
    file(APPEND ${dir}/manifest "neon ${id} ours\n")
    file(WRITE ${dir}/neon.${id}.ours.1.counts "total 5000 0 0\n")
    math(EXPR total "5000 + ${count}")
    file(WRITE ${dir}/neon.${id}.ours.2.counts "total ${total} 0 0\n")
    file(WRITE ${dir}/neon.${id}.ours.1.maps "")
    file(WRITE ${dir}/neon.${id}.ours.2.maps "")
  endforeach()
endfunction()

# expect(code pattern...): the gate exits with code and prints every pattern.
function(expect code)
  execute_process(COMMAND ${TABLE} gate ${WORK}/run ${baseline}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL code)
    message(FATAL_ERROR "${CASE}: the gate exited with ${status}, not ${code}:\n${out}")
  endif()
  foreach(pattern IN LISTS ARGN)
    if(NOT out MATCHES "${pattern}")
      message(FATAL_ERROR "${CASE}: the gate's output lacks '${pattern}':\n${out}")
    endif()
  endforeach()
  message(STATUS "${CASE}: exit ${code} as expected")
endfunction()

set(new_compiler "arm-linux-gnueabihf-g++ (Debian 12.2.0-14+deb12u1) 12.2.0")
set(new_libc "libc6-armhf-cross 2.36-9+deb12u4cross1")
set(new_qemu "qemu-arm version 7.2.23 (Debian 1:7.2+dfsg-7+deb12u19)")
if(CASE STREQUAL "same_versions")
  measure("${base_compiler}" "${base_libc}" "${base_qemu}" a=1000000 g=2000000)
  expect(0 "no count rose beyond what it may" "compiler  [^\n]*12.2.0-14[)] 12.2.0 [(]the baseline's[)]")
  measure("${base_compiler}" "${base_libc}" "${base_qemu}" a=1030000 g=2000000)
  expect(1 "FAIL neon a [^\n]*1000000 -> 1030000 [^\n]*allowed [+]2.00%")
elseif(CASE STREQUAL "only_qemu_differs")
  # The counts are held as with the baseline's qemu: within 2 % passes, a
  # larger rise fails. The run's qemu is shown.
  measure("${base_compiler}" "${base_libc}" "${new_qemu}" a=1010000 g=2030000)
  expect(0 "qemu      qemu-arm version 7.2.23 [^\n]*not compared" "no count rose beyond what it may")
  measure("${base_compiler}" "${base_libc}" "${new_qemu}" a=1030000 g=2000000)
  expect(1 "FAIL neon a ")
elseif(CASE STREQUAL "versions_changed")
  # Every version changed: a rise outside the C library still fails at 2 %,
  # and both sides of each changed version are shown.
  measure("${new_compiler}" "${new_libc}" "${new_qemu}" a=1030000 g=2000000)
  expect(1 "FAIL neon a " "compiler  [^\n]*deb12u1[)] 12.2.0\n +the baseline has [^\n]*12.2.0-14[)] 12.2.0"
         "libc      libc6-armhf-cross 2.36-9[+]deb12u4cross1\n +the baseline has ${base_libc}")
elseif(CASE STREQUAL "libc_allowance")
  # Under another C library, g may rise by 2 % of its count plus 10 % of its
  # million instructions in the C library: 140000, 7 %. a keeps its 2 %.
  measure("${base_compiler}" "${new_libc}" "${base_qemu}" a=1019000 g=2130000)
  expect(0 "neon g [^\n]*[+]6.50%, allowed [+]7.00%")
  measure("${base_compiler}" "${new_libc}" "${base_qemu}" a=1000000 g=2150000)
  expect(1 "FAIL neon g [^\n]*allowed [+]7.00%")
  measure("${base_compiler}" "${new_libc}" "${base_qemu}" a=1025000 g=2000000)
  expect(1 "FAIL neon a [^\n]*allowed [+]2.00%")
  # With the baseline's C library the allowance is gone.
  measure("${base_compiler}" "${base_libc}" "${base_qemu}" a=1000000 g=2130000)
  expect(1 "FAIL neon g [^\n]*allowed [+]2.00%")
elseif(CASE STREQUAL "missing_workload")
  measure("${base_compiler}" "${base_libc}" "${base_qemu}" a=1000000 g=2000000 h=10)
  expect(1 "FAIL neon h [(]workload h[)]: measured, but not in the baseline")
  measure("${base_compiler}" "${base_libc}" "${base_qemu}" a=1000000)
  expect(1 "FAIL neon g: in the baseline, but not measured")
else()
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()
file(REMOVE_RECURSE ${WORK})
