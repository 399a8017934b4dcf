/* Shared by the board checks: a counter of failures that names each one,
 * and a small deterministic random source. */
#ifndef BOARD_CHECK_H
#define BOARD_CHECK_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint32_t check_failures = 0;
static uint32_t check_count = 0;

#define CHECK(condition, ...)                               \
  do {                                                      \
    ++check_count;                                          \
    if (!(condition)) {                                     \
      ++check_failures;                                     \
      fprintf(stderr, "%s:%d: FAIL: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                         \
      fputc('\n', stderr);                                  \
    }                                                       \
  } while (0)

/* Prints the tally; the exit status of main. */
static inline int check_report(const char* name) {
  printf("%s: %u checks, %u failed\n", name, check_count, check_failures);
  return check_failures == 0 ? 0 : 1;
}

/* xorshift32: the same cases on every run and machine. */
static uint32_t random_state = 0x9E3779B9u;
static inline uint32_t random_u32(void) {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 17;
  random_state ^= random_state << 5;
  return random_state;
}
static inline uint32_t random_below(uint32_t n) { return random_u32() % n; }
static inline void random_fill(uint8_t* bytes, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) bytes[i] = (uint8_t)random_u32();
}

#endif
