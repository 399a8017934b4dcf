// Block minima, plain form: the definition the SIMD forms are held to.
#include "row_kernels.h"

namespace nailrows {
namespace plain {

void block_min(const uint8_t* mask, const uint8_t* confidence, uint32_t factor,
               uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x, mask += factor, confidence += factor) {
    uint8_t m = mask[0];
    uint8_t c = confidence[0];
    for (uint32_t k = 1; k < factor; ++k) {
      m = mask[k] < m ? mask[k] : m;
      c = confidence[k] < c ? confidence[k] : c;
    }
    to_mask[x] = m;
    to_confidence[x] = c;
  }
}

}  // namespace plain
}  // namespace nailrows
