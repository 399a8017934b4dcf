// Block minima one block at a time, for the sets whose block_min form takes
// its tails and its other factors from here (NEON; block_min_rows_neon.cpp).
// Plain has no form of them: without a set's own, the drivers take the two
// passes of window_min_span and pick_every.
#include "rows_select.h"

#if NAIL_ROWS_NEON

namespace nailrows {
namespace neon {

void block_min_bytes(const uint8_t* mask, const uint8_t* confidence, uint32_t factor,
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

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
