# nailscope never replaces a file of the user's: each case puts the user's
# file where an output would go, runs nailscope, and checks the refusal (exit
# code and message) and the file byte for byte, and that the folder holds
# what it held. Called by CTest as
#   cmake -DCASE=... -DPROGRAM=nailscope [-DEMULATOR=a|b] -DSAMPLE=folder -DBAD=folder
#         -DWORK=folder -P user_files_check.cmake
# CASE: a refusal of the table below, or
#   edited:    nailscope's own mask.png, changed by the user, is the user's;
#   overwrite: --overwrite replaces the user's file, and the next run its own
#              output without --overwrite.
cmake_minimum_required(VERSION 3.21)

function(check message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}\n--- stdout:\n${out}\n--- stderr:\n${err}")
  endif()
endfunction()

string(REPLACE "|" ";" emulator "${EMULATOR}")
macro(run)
  execute_process(COMMAND ${emulator} "${PROGRAM}" ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
endmacro()

function(listing folder result)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
  list(SORT entries)
  set(${result} "${entries}" PARENT_SCOPE)
endfunction()

set(W "${WORK}")
file(REMOVE_RECURSE "${W}")
file(MAKE_DIRECTORY "${W}/out" "${W}/frames" "${W}/masks")
set(photo "${SAMPLE}/frame.png")  # the user's file: a photo of theirs
set(model_groups --model "${SAMPLE}/demo-model.bin" --groups "${SAMPLE}/groups.txt")
set(raw --width 1280 --height 720 --stride 1344)
set(base ${model_groups} --frame "${SAMPLE}/frame.nv12" ${raw})

# CASE | user file (below W) | exit code | message texts | arguments; the
# texts and the arguments separated by '^'.
set(b "${SAMPLE}/demo-model.bin^--groups^${SAMPLE}/groups.txt^--width^1280^--height^720^--stride^1344")
set(one "--model^${b}^--frame^${SAMPLE}/frame.nv12")
set(refusals
  "mask|out/mask.png|1|out/mask.png: exists, and nailscope did not write it^--overwrite allows that|${one}^--out^${W}/out"
  "overlay|out/overlay.png|1|out/overlay.png: exists, and nailscope did not write it|${one}^--out^${W}/out"
  "sweep-csv|out/sweep.csv|1|out/sweep.csv: exists, and nailscope did not write it|${one}^--truth^${SAMPLE}/truth.png^--sweep^--out^${W}/out"
  "out-each|out/a/confidence.png|1|out/a/confidence.png: exists, and nailscope did not write it|--model^${b}^--frame^${BAD}/mixed^--out-each^--out^${W}/out"
  "frame-folder|frames/mask.png|2|--out ${W}/frames is the folder of frames|--model^${b}^--frame^${W}/frames^--out^${W}/frames"
  "truth-folder|masks/mask.png|2|--out ${W}/masks is the folder of truth masks|--model^${b}^--frame^${W}/frames^--truth^${W}/masks^--out^${W}/masks"
  "input|out/mask.png|1|out/mask.png: is an input of this run|${one}^--truth^${W}/out/mask.png^--out^${W}/out^--overwrite")

if(CASE STREQUAL "edited" OR CASE STREQUAL "overwrite")
  if(CASE STREQUAL "edited")
    run(${base} --out "${W}/out")
    check("the first run exited with '${code}'" code EQUAL 0)
    file(APPEND "${W}/out/mask.png" "the user's edit")
  else()
    file(COPY_FILE "${photo}" "${W}/out/mask.png")
  endif()
  file(SHA256 "${W}/out/mask.png" before)
  run(${base} --out "${W}/out")
  check("nailscope exited with '${code}', expected 1" code EQUAL 1)
  check("the message does not name mask.png and --overwrite"
        err MATCHES "out/mask.png: exists, and nailscope did not write it.*--overwrite")
  file(SHA256 "${W}/out/mask.png" after)
  check("the user's mask.png changed" before STREQUAL after)
  if(CASE STREQUAL "overwrite")
    run(${base} --out "${W}/out" --overwrite)
    check("with --overwrite nailscope exited with '${code}'" code EQUAL 0)
    file(SHA256 "${W}/out/mask.png" replaced)
    check("--overwrite left the user's mask.png" NOT replaced STREQUAL before)
    run(${base} --out "${W}/out")
    check("a run over nailscope's own output exited with '${code}'" code EQUAL 0)
  endif()
  return()
endif()

set(found FALSE)
foreach(row IN LISTS refusals)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  if(name STREQUAL CASE)
    list(GET row 1 user)
    list(GET row 2 expected_code)
    list(GET row 3 texts)
    list(GET row 4 arguments)
    string(REPLACE "^" ";" texts "${texts}")
    string(REPLACE "^" ";" arguments "${arguments}")
    set(found TRUE)
  endif()
endforeach()
check("no case ${CASE}" found)
# The frames (and truth) the folder cases need: a frame named after the
# user's file, so that the truth folder holds its mask.
file(COPY_FILE "${SAMPLE}/frame.nv12" "${W}/frames/mask.nv12")
if(CASE STREQUAL "input" OR CASE STREQUAL "truth-folder")
  file(COPY_FILE "${SAMPLE}/truth.png" "${W}/${user}")
else()
  get_filename_component(parent "${W}/${user}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${photo}" "${W}/${user}")
endif()
file(SHA256 "${W}/${user}" before)
listing("${W}" entries_before)
run(${arguments})
check("nailscope exited with '${code}', expected ${expected_code}" code EQUAL expected_code)
foreach(text IN LISTS texts)
  string(FIND "${err}" "${text}" at)
  check("the message lacks '${text}'" at GREATER -1)
endforeach()
file(SHA256 "${W}/${user}" after)
check("the user's ${user} changed" before STREQUAL after)
listing("${W}" entries_after)
check("the folders changed: '${entries_before}' became '${entries_after}'"
      entries_before STREQUAL entries_after)
file(REMOVE_RECURSE "${W}")
