// NEON forms of the row copies for ARMv7-A: 32 bytes per load and per
// store (one register list of four d registers), where the compiler would
// issue one instruction per 16 bytes.
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

// Copies count >= 32 bytes upwards, 32 at a time, the last block ending at
// count (it may overlap the one before). Each block is loaded before it is
// stored, so `to` may lie 32 or more bytes above `from` in the same buffer:
// every byte read was then written by an earlier block, or never.
inline void copy_upwards(const uint8_t* from, uint8_t* to, uint32_t count) {
  const uint8_t* last_from = from + count - 32;
  uint8_t* last_to = to + count - 32;
  uint32_t blocks = count / 32;
  __asm__ volatile(
      "1:\n\t"
      "vld1.8 {d16-d19}, [%[from]]!\n\t"
      "subs %[blocks], %[blocks], #1\n\t"
      "vst1.8 {d16-d19}, [%[to]]!\n\t"
      "bne 1b\n\t"
      : [from] "+r"(from), [to] "+r"(to), [blocks] "+r"(blocks)
      :
      : "d16", "d17", "d18", "d19", "cc", "memory");
  if (count % 32 != 0) {
    __asm__ volatile(
        "vld1.8 {d16-d19}, [%[from]]\n\t"
        "vst1.8 {d16-d19}, [%[to]]\n\t"
        :
        : [from] "r"(last_from), [to] "r"(last_to)
        : "d16", "d17", "d18", "d19", "memory");
  }
}

}  // namespace

void copy_row(const uint8_t* from, uint8_t* to, uint32_t count) {
  if (count < 32) {
    plain::copy_row(from, to, count);
    return;
  }
  copy_upwards(from, to, count);
}

// One upward copy from the row to the row after it over all the copies:
// each byte read lies one row below where it is written, so it was written
// by an earlier block (or is the row itself) and the row repeats.
void replicate_row(uint8_t* row, uint32_t width, uint32_t copies) {
  if (width < 32) {
    plain::replicate_row(row, width, copies);
    return;
  }
  copy_upwards(row, row + width, width * copies);
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
