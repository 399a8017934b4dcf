// Row copies, plain forms: whole rows repeated where a transform enlarges
// vertically and the same source rows give the same bytes.
#include "row_kernels.h"

namespace nailrows {
namespace plain {

// to[i] = from[i] for i < count. Rows that both start on a word boundary
// (the usual case) move 32 bytes per step of aligned accesses (on ARM one
// load-multiple and one store-multiple pair, which need that alignment);
// others 16 bytes at a time.
void copy_row(const uint8_t* from, uint8_t* to, uint32_t count) {
  uint32_t i = 0;
  if (((reinterpret_cast<uintptr_t>(from) | reinterpret_cast<uintptr_t>(to)) & 3u) == 0) {
    for (uint32_t blocks = count / 32; blocks != 0; --blocks, i += 32)
      __builtin_memcpy(__builtin_assume_aligned(to + i, 4), __builtin_assume_aligned(from + i, 4),
                       32);
  }
  for (; i + 16 <= count; i += 16) __builtin_memcpy(to + i, from + i, 16);
  for (; i < count; ++i) to[i] = from[i];
}

void replicate_row(uint8_t* row, uint32_t width, uint32_t copies) {
  for (uint32_t k = 1; k <= copies; ++k) copy_row(row, row + k * width, width);
}

}  // namespace plain
}  // namespace nailrows
