// Row copies, plain forms: whole rows repeated where a transform enlarges
// vertically and the same source rows give the same bytes.
#include "row_kernels.h"

namespace nailrows {
namespace plain {

void copy_row(const uint8_t* from, uint8_t* to, uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) __builtin_memcpy(to + i, from + i, 16);
  for (; i < count; ++i) to[i] = from[i];
}

void replicate_row(uint8_t* row, uint32_t width, uint32_t copies) {
  for (uint32_t k = 1; k <= copies; ++k) copy_row(row, row + k * width, width);
}

}  // namespace plain
}  // namespace nailrows
