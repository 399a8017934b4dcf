// x86-64 forms of the row copies: the string move, in every x86-64, so one
// form serves every set.
#include "rows_select.h"

#if NAIL_ROWS_X86

#include <stddef.h>

namespace nailrows {
namespace x86 {

void copy_row(const uint8_t* from, uint8_t* to, uint32_t count) {
  // The string move is the processor's own block copy: on current x86 cores
  // it writes whole cache lines without reading them first, which vector
  // stores into lines not in cache must do.
  size_t n = count;
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

void replicate_row(uint8_t* row, uint32_t width, uint32_t copies) {
  // One string move from the row to the row after it over all the copies:
  // the move is defined byte by byte upwards (the direction flag is clear at
  // every call by the ABI), so each byte it reads was written one row
  // earlier in the same move, and the row repeats.
  const uint8_t* from = row;
  uint8_t* to = row + width;
  size_t n = static_cast<size_t>(width) * copies;
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

}  // namespace x86
}  // namespace nailrows

#endif  // NAIL_ROWS_X86
