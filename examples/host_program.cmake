# Whether this build gets the reference host program and its sample, decided
# the same way for examples/ and tests/host/ (which is configured first):
#   NAIL_HOST_PROGRAM  nailscope is built: libpng exists for the target
#   NAIL_SAMPLE        the sample scene is generated too: it needs our stand-in
#                      runtime's model builder, so not in a vendor SDK build
#   NAIL_SAMPLE_DIR    where the build writes the sample
# Included from both folders, so each gets the variables in its own scope.
set(NAIL_HOST_PROGRAM OFF)
set(NAIL_SAMPLE OFF)
if(NAIL_BUILD_EXAMPLES)
  find_package(PNG QUIET)
  if(PNG_FOUND)
    set(NAIL_HOST_PROGRAM ON)
    if(NOT NAIL_RKNN_SDK_DIR)
      set(NAIL_SAMPLE ON)
    endif()
  endif()
endif()
set(NAIL_SAMPLE_DIR ${PROJECT_BINARY_DIR}/sample)
