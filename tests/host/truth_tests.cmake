# nailscope --truth and --sweep: the sample scored against its own truth
# mask and against one without a nail, the sweep against single runs, the
# plot, and the bad inputs. Included from CMakeLists.txt, whose variables
# and functions it uses. The masks are PNG, so all but the option checks
# need libpng (host.png.*).
bad_case(option.sweep-alone 2 ARGS ${good_args} --sweep EXPECT "--sweep needs --truth")
bad_case(option.truth-repeat 2 ARGS ${good_args} --truth ${S}/truth.png --repeat 2
  EXPECT "--repeat is for timing, and --truth scores each frame once")
if(NOT NAIL_HAVE_PNG)
  bad_case(truth.png-not-built 1 ARGS ${good_args} --truth ${bad}/png-bytes.png
    EXPECT "png-bytes.png: truth masks are PNG pictures" "built without libpng")
  return()
endif()

set(T ${CMAKE_CURRENT_BINARY_DIR}/truth)
add_executable(make_truth_inputs make_truth_inputs.cpp)
target_link_libraries(make_truth_inputs PRIVATE nail_sample_scene nail_host_kit)
target_compile_options(make_truth_inputs PRIVATE -Wall -Wextra)
add_custom_command(OUTPUT ${T}/made
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${T}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${T}
  COMMAND make_truth_inputs ${T}
  COMMAND nailscope-model --input-size 64x48 --output-size 64x48 --out ${T}/pink-model.bin
  COMMAND ${CMAKE_COMMAND} -E touch ${T}/made
  DEPENDS make_truth_inputs nailscope-model VERBATIM)
add_custom_target(nailscope_truth_inputs ALL DEPENDS ${T}/made)

nailscope_test(png.truth.sample MODE print CODE 0 ARGS ${good_args} --truth ${S}/truth.png
  EXPECT "45 of 109 groups selected" "truth ${S}/truth.png: mask IoU 0.9"
         "admissible groups (selected on the truth mask at confidence 255): 45: 0 3 4 "
         "unsafe selections (selected, not admissible): 0" "missed groups (admissible, not selected): 0")
nailscope_test(png.truth.pictures MODE ok ARGS ${good_args} --truth ${S}/truth.png --sweep
  PICTURES ${pictures} sweep.csv)
nailscope_test(png.truth.folder MODE partial CODE 1 ARGS ${mixed_args} --truth ${T}/for-mixed
  EXPECT "b.nv12: raw NV12 frame is 1451519 bytes"
  OUTPUT "frame 3/3 " "  truth: mask IoU 0.9" "truth over 2 frames: mask IoU 0.9"
         "0 unsafe selections in 0 frames, 0 missed, 90 selected, 90 admissible"
  PICTURES ${pictures})
foreach(case nail-removed sweep)
  add_test(NAME host.png.truth.${case}
    COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DPROGRAM=$<TARGET_FILE:nailscope> -DSAMPLE=${S}
            -DTRUTH=${T}/no-nail-2.png -DOUT=${CMAKE_CURRENT_BINARY_DIR}/out/truth-${case}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/truth_check.cmake)
endforeach()
add_test(NAME host.png.truth.read-back
  COMMAND ${CMAKE_COMMAND} -DCASE=read-back -DPROGRAM=$<TARGET_FILE:nailscope> -DTRUTH=${T} -DBAD=${bad}
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/out/truth-read-back -P ${CMAKE_CURRENT_SOURCE_DIR}/truth_check.cmake)

# The plot, with Debian's Python and matplotlib (never the first python3 on
# PATH, which may not see Debian's packages).
find_program(NAIL_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(matplotlib 1)
if(NAIL_DEBIAN_PYTHON)
  execute_process(COMMAND ${NAIL_DEBIAN_PYTHON} -c "import matplotlib" RESULT_VARIABLE matplotlib
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(matplotlib EQUAL 0)
  add_test(NAME host.png.truth.plot
    COMMAND ${CMAKE_COMMAND} -DCASE=plot -DPROGRAM=$<TARGET_FILE:nailscope> -DSAMPLE=${S}
            -DTRUTH=${T}/no-nail-2.png -DOUT=${CMAKE_CURRENT_BINARY_DIR}/out/truth-plot
            -DPLOT=$<TARGET_FILE_DIR:nailscope-groups>/nailscope-plot
            -P ${CMAKE_CURRENT_SOURCE_DIR}/truth_check.cmake)
else()
  message(STATUS "nailscope-plot: no /usr/bin/python3 with matplotlib (python3-matplotlib): its test is left out")
endif()

function(truth_bad name code)
  cmake_parse_arguments(B "" "" "ARGS;EXPECT" ${ARGN})
  nailscope_test(png.bad.truth-${name} MODE fail CODE ${code} ARGS ${B_ARGS} EXPECT ${B_EXPECT})
endfunction()
truth_bad(other-size 1 ARGS ${good_args} --truth ${bad}/mixed-sizes/a.png
  EXPECT "mixed-sizes/a.png: truth mask is 64x64, but the frames are 1280x720; truth masks are PNG pictures at camera size")
truth_bad(not-png 1 ARGS ${good_args} --truth ${bad}/not-a-png.png
  EXPECT "not-a-png.png: not a PNG file; truth masks are PNG pictures")
truth_bad(jpeg 1 ARGS ${good_args} --truth ${bad}/photo.jpg EXPECT "photo.jpg: not a PNG file")
truth_bad(missing-file 1 ARGS ${good_args} --truth ${T}/none.png EXPECT "none.png: No such file or directory")
truth_bad(no-mask-for-frame 1 ARGS ${mixed_args} --truth ${T}/missing
  EXPECT "mixed/c.nv12: no truth mask c.png in ${T}/missing (masks are matched to frames by file name)")
truth_bad(mask-for-no-frame 1 ARGS ${mixed_args} --truth ${T}/extra
  EXPECT "extra/d.png: a truth mask for no frame: ${bad}/mixed has no frame named d")
truth_bad(file-for-folder 2 ARGS ${mixed_args} --truth ${S}/truth.png
  EXPECT "--truth ${S}/truth.png is one file, and --frame ${bad}/mixed a folder")

# Truth masks in every PNG form: the nail is where the stored value is
# nonzero (a palette image's index, a 16-bit sample's low byte too; alpha in
# a mask that is transparent somewhere). The frame is nail-coloured left of
# x = 32, and the model (64x48 in and out, the colour rule) predicts exactly
# those 1536 pixels: the counts show which pixels each form gave, where.
set(tool_args --model ${bad}/tool-model.bin --input-size 64x48 --output-size 32x24 --width 64 --height 48
              --groups ${bad}/tool-groups.txt)
set(pink_args --model ${T}/pink-model.bin --input-size 64x48 --output-size 64x48 --width 64 --height 48
              --groups ${bad}/tool-groups.txt --frame ${T}/pink.nv12)
foreach(form grey-8-255:320:128 grey-8-1:320:128 grey-16-1:320:128 grey-16-256:320:128
             grey-1-bit:320:128 red:320:128 blue:320:128 palette:320:128 alpha-only:320:128
             grey-alpha-opaque:320:128 rgba-16-cutout:320:128 first-pixel:1:1 last-pixel:1:0)
  string(REPLACE ":" ";" form ${form})
  list(GET form 0 name)
  list(GET form 1 nail)
  list(GET form 2 both)
  nailscope_test(png.truth-form.${name} MODE print CODE 0 ARGS ${pink_args} --truth ${T}/forms/${name}.png --json
    EXPECT "\"truth\":{\"file\":\"${T}/forms/${name}.png\",\"iou\":"
           "\"truth_pixels\":${nail},\"predicted_pixels\":1536,\"overlap_pixels\":${both},")
endforeach()
# No nail at all: scored, and said on stderr and in the frame's record.
nailscope_test(png.truth-form.none MODE partial CODE 0
  ARGS ${pink_args} --truth ${T}/forms/none.png --json
  EXPECT "nailscope: truth mask ${T}/forms/none.png has no nail pixel\n"
  OUTPUT "\"truth\":{\"file\":\"${T}/forms/none.png\",\"warning\":\"truth mask ${T}/forms/none.png has no nail pixel\",\"iou\":0.000000,"
  PICTURES ${pictures})
# A folder run in which one mask has no nail: its frame alone has unsafe
# selections (all 96 that the frame selects); the hidden mask, the note and
# the subfolder named sub.png are no masks.
nailscope_test(png.truth.one-mask-without-nail MODE partial CODE 0
  ARGS ${tool_args} --frame ${T}/frames64 --truth ${T}/masks64
  EXPECT "nailscope: truth mask ${T}/masks64/b.png has no nail pixel\n"
  OUTPUT "96 unsafe selections in 1 frames, 0 missed, 192 selected, 96 admissible\n"
  PICTURES ${pictures})

truth_bad(size-64x32 1 ARGS ${tool_args} --frame ${T}/frames64/a.nv12 --truth ${T}/sizes/64x32.png
  EXPECT "sizes/64x32.png: truth mask is 64x32, but the frames are 64x48")
truth_bad(size-48x64 1 ARGS ${tool_args} --frame ${T}/frames64/a.nv12 --truth ${T}/sizes/48x64.png
  EXPECT "sizes/48x64.png: truth mask is 48x64, but the frames are 64x48")
truth_bad(size-1280x719 1 ARGS ${good_args} --truth ${T}/sizes/1280x719.png
  EXPECT "sizes/1280x719.png: truth mask is 1280x719, but the frames are 1280x720")
truth_bad(size-in-folder 1 ARGS ${tool_args} --frame ${T}/frames64 --truth ${T}/masks64-sizes
  EXPECT "masks64-sizes/b.png: truth mask is 32x32, but the frames are 64x48")
truth_bad(case-stems 1 ARGS ${tool_args} --frame ${T}/frames64 --truth ${T}/masks64-case
  EXPECT "truth masks ${T}/masks64-case/a.PNG and ${T}/masks64-case/a.png differ only in case")
truth_bad(folder-for-mask 1 ARGS ${tool_args} --frame ${T}/frames64 --truth ${T}/masks64-folder
  EXPECT "masks64-folder/b.png: is a folder, not a file; truth masks are PNG pictures")
truth_bad(fifo-for-mask 1 ARGS ${tool_args} --frame ${T}/frames64 --truth ${T}/masks64-fifo
  EXPECT "masks64-fifo/b.png: is a FIFO (named pipe), not a regular file; truth masks are PNG pictures")
set_tests_properties(host.png.bad.truth-fifo-for-mask PROPERTIES TIMEOUT 30)
truth_bad(truncated 1 ARGS ${tool_args} --frame ${T}/frames64/a.nv12 --truth ${T}/truncated.png
  EXPECT "truncated.png: PNG is truncated: the file ends after ")
foreach(case "fifo|${bad}/fifo.png|fifo.png: is a FIFO (named pipe), not a regular file"
             "device|/dev/zero|/dev/zero: is a device, not a regular file")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 path)
  list(GET case 2 text)
  truth_bad(${name} 1 ARGS ${good_args} --truth ${path} EXPECT "${text}")
  set_tests_properties(host.png.bad.truth-${name} PROPERTIES TIMEOUT 30)
endforeach()
# --jobs: a folder of photos with truncated, corrupt and odd-sized ones among
# good ones (the last one truncated too), scored and swept, gives on 2, 3 and 4 workers exactly what one
# worker gives (records, messages, exit code, every picture, sweep.csv).
set(jobs_frames ${CMAKE_CURRENT_BINARY_DIR}/jobs-frames)
set(jobs_truth ${CMAKE_CURRENT_BINARY_DIR}/jobs-truth)
file(MAKE_DIRECTORY ${jobs_frames} ${jobs_truth})
foreach(entry p01:frame p02:truncated p03:frame p04:odd p05:frame p06:corrupt p07:frame p08:frame
              p09:frame p10:frame p11:truncated)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 source)
  if(source STREQUAL "frame")
    file(CREATE_LINK ${S}/frame.png ${jobs_frames}/${name}.png SYMBOLIC)
  else()
    file(CREATE_LINK ${bad}/${source}.png ${jobs_frames}/${name}.png SYMBOLIC)
  endif()
endforeach()
# Alternate truths, so that the frames' scores and sweep rows differ.
foreach(name p01 p03 p05 p07 p09)
  file(CREATE_LINK ${S}/truth.png ${jobs_truth}/${name}.png SYMBOLIC)
endforeach()
foreach(name p02 p06 p08 p10 p11)
  file(CREATE_LINK ${T}/no-nail-2.png ${jobs_truth}/${name}.png SYMBOLIC)
endforeach()
add_test(NAME host.png.jobs.same-output
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/jobs_same.sh ${CMAKE_CURRENT_BINARY_DIR}/out/jobs 2,3,4 fails
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:nailscope> --model ${S}/demo-model.bin
          --groups ${S}/groups.txt --frame ${jobs_frames} --truth ${jobs_truth} --sweep --out-each)
set_tests_properties(host.png.jobs.same-output PROPERTIES TIMEOUT 300)
# Without --out-each the run's pictures are those of the last good frame
# (here not the last frame, which fails).
add_test(NAME host.png.jobs.same-last-pictures
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/jobs_same.sh ${CMAKE_CURRENT_BINARY_DIR}/out/jobs-last 3 fails
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:nailscope> --model ${S}/demo-model.bin
          --groups ${S}/groups.txt --frame ${jobs_frames} --truth ${jobs_truth} --sweep)
set_tests_properties(host.png.jobs.same-last-pictures PROPERTIES TIMEOUT 300)

# The progress line: on a terminal only (script(1) gives the run one).
set(progress_frames ${CMAKE_CURRENT_BINARY_DIR}/progress-frames)
file(MAKE_DIRECTORY ${progress_frames})
foreach(name p01 p03 p05 p07 p09)
  file(CREATE_LINK ${S}/frame.png ${progress_frames}/${name}.png SYMBOLIC)
endforeach()
add_test(NAME host.png.progress-line
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/progress_run.sh ${CMAKE_CURRENT_BINARY_DIR}/out/progress
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:nailscope> --model ${S}/demo-model.bin
          --groups ${S}/groups.txt --frame ${progress_frames})
set_tests_properties(host.png.progress-line PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# --save-output names each tensor after its frame: a.png and a.nv12 in one
# folder are refused before anything runs.
set(dup_frames ${CMAKE_CURRENT_BINARY_DIR}/dup-names)
file(MAKE_DIRECTORY ${dup_frames})
file(CREATE_LINK ${S}/frame.png ${dup_frames}/a.png SYMBOLIC)
file(CREATE_LINK ${S}/frame.nv12 ${dup_frames}/a.nv12 SYMBOLIC)
nailscope_test(png.bad.save-output-same-name MODE fail CODE 1
  ARGS --model ${S}/demo-model.bin --groups ${S}/groups.txt --frame ${dup_frames} --width 1280
       --height 720 --stride 1344 --save-output ${CMAKE_CURRENT_BINARY_DIR}/out/dup-tensors
  EXPECT "dup-names/a.png: shares the output name 'a' with ${dup_frames}/a.nv12 (--save-output names")
