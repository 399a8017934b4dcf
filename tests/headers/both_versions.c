/* Both headers in one file, their version macros held to the project's
 * version, which the build passes as NAIL_EXPECT_MAJOR, _MINOR, _PATCH. */
#include "fitpick.h"
#include "segrun.h"

#if SEGRUN_VERSION_MAJOR != NAIL_EXPECT_MAJOR || SEGRUN_VERSION_MINOR != NAIL_EXPECT_MINOR || \
    SEGRUN_VERSION_PATCH != NAIL_EXPECT_PATCH
#error "segrun.h's version is not the project's"
#endif
#if FITPICK_VERSION_MAJOR != NAIL_EXPECT_MAJOR || FITPICK_VERSION_MINOR != NAIL_EXPECT_MINOR || \
    FITPICK_VERSION_PATCH != NAIL_EXPECT_PATCH
#error "fitpick.h's version is not the project's"
#endif
#if SEGRUN_VERSION != \
    SEGRUN_VERSION_MAJOR * 10000 + SEGRUN_VERSION_MINOR * 100 + SEGRUN_VERSION_PATCH
#error "SEGRUN_VERSION does not match its parts"
#endif
#if FITPICK_VERSION != \
    FITPICK_VERSION_MAJOR * 10000 + FITPICK_VERSION_MINOR * 100 + FITPICK_VERSION_PATCH
#error "FITPICK_VERSION does not match its parts"
#endif

/* The published limits hold the documented values, and the two headers
 * agree on the grid they share (a differing redefinition would not compile). */
#if NAIL_GRID_MAX_SIDE != 4096 || NAIL_GRID_MAX_PIXELS != 16777216 || \
    NAIL_GRID_MAX_PIXELS != NAIL_GRID_MAX_SIDE * NAIL_GRID_MAX_SIDE
#error "the grid limits are not 4096 a side, 4096 * 4096 pixels"
#endif
#if NAIL_NV12_MAX_ROW_STRIDE != 16384 || NAIL_MODEL_MAX_SIDE != 1024 ||        \
    NAIL_MODEL_MAX_BYTES != 16777216 || NAIL_MODEL_MAX_INPUT_STRIDE != 4096 || \
    NAIL_MODEL_MAX_INPUT_BYTES != 8388608
#error "segrun.h's limits are not the documented ones"
#endif
#if NAIL_MARGIN_MIN != 1 || NAIL_MARGIN_MAX != 8 || NAIL_THRESHOLD_MIN != 1 ||                \
    NAIL_THRESHOLD_MAX != 255 || NAIL_GROUP_COUNT != 109 || NAIL_GROUP_OFFSET_COUNT != 110 || \
    NAIL_SELECTION_BYTES != 14
#error "fitpick.h's limits and counts are not the documented ones"
#endif

/* The strings spell the same version: "MAJOR.MINOR.PATCH". */
#define NAIL_STR2(x) #x
#define NAIL_STR(x) NAIL_STR2(x)
static const char expected[] =
    NAIL_STR(NAIL_EXPECT_MAJOR) "." NAIL_STR(NAIL_EXPECT_MINOR) "." NAIL_STR(NAIL_EXPECT_PATCH);

static int same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

int main(void) {
  return same(SEGRUN_VERSION_STRING, expected) && same(FITPICK_VERSION_STRING, expected) ? 0 : 1;
}
