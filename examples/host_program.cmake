# Whether this build gets the reference host program and its sample, decided
# the same way for examples/ and tests/host/ (which is configured first):
#   NAIL_HOST_PROGRAM  nailscope and its tools are built (with the examples)
#   NAIL_HAVE_PNG      it reads and writes PNG (libpng found for the target)
#   NAIL_HAVE_JPEG     it reads JPEG (libjpeg found for the target)
#   NAIL_SAMPLE        the sample scene is generated too: it needs our stand-in
#                      runtime's model builder, so not in a vendor SDK build
#   NAIL_SAMPLE_DIR    where the build writes the sample
# Without either image library nailscope reads raw NV12 frames and writes
# PGM and PPM pictures: the form for a board whose sysroot has neither.
# Included from both folders, so each gets the variables in its own scope.
option(NAIL_WITH_PNG "nailscope: use libpng when the target has it" ON)
option(NAIL_WITH_JPEG "nailscope: use libjpeg when the target has it" ON)
set(NAIL_HOST_PROGRAM OFF)
set(NAIL_HAVE_PNG OFF)
set(NAIL_HAVE_JPEG OFF)
set(NAIL_SAMPLE OFF)
if(NAIL_BUILD_EXAMPLES)
  set(NAIL_HOST_PROGRAM ON)
  if(NAIL_WITH_PNG)
    find_package(PNG QUIET)
    set(NAIL_HAVE_PNG ${PNG_FOUND})
  endif()
  if(NAIL_WITH_JPEG)
    find_package(JPEG QUIET)
    set(NAIL_HAVE_JPEG ${JPEG_FOUND})
  endif()
  if(NOT NAIL_RKNN_SDK_DIR)
    set(NAIL_SAMPLE ON)
  endif()
endif()
set(NAIL_SAMPLE_DIR ${PROJECT_BINARY_DIR}/sample)
