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
