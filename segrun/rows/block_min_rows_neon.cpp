// NEON form of the block minima for ARMv7-A: the de-interleaving loads
// split 16 blocks of 2, 3 or 4 bytes into 2, 3 or 4 vectors whose minimum
// is the blocks' minima; blocks of 6 and 8 are pairs of blocks of 3 and 4,
// joined by a pairwise minimum. Other factors, and the tails, take the
// blocks one byte at a time (block_min_rows.cpp).
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

// Minima of the 16 blocks of `factor` bytes from `from`.
template <uint32_t factor>
inline uint8x16_t block16(const uint8_t* from) {
  if (factor == 2) {
    const uint8x16x2_t v = vld2q_u8(from);
    return vminq_u8(v.val[0], v.val[1]);
  } else if (factor == 3) {
    const uint8x16x3_t v = vld3q_u8(from);
    return vminq_u8(vminq_u8(v.val[0], v.val[1]), v.val[2]);
  } else if (factor == 4) {
    const uint8x16x4_t v = vld4q_u8(from);
    return vminq_u8(vminq_u8(v.val[0], v.val[1]), vminq_u8(v.val[2], v.val[3]));
  } else {  // 6 or 8: 32 half blocks, joined in adjacent pairs
    const uint8x16_t a = block16<factor / 2>(from);
    const uint8x16_t b = block16<factor / 2>(from + 8 * factor);
    return vcombine_u8(vpmin_u8(vget_low_u8(a), vget_high_u8(a)),
                       vpmin_u8(vget_low_u8(b), vget_high_u8(b)));
  }
}

template <uint32_t factor>
void block_min_by(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                  uint8_t* to_confidence, uint32_t count) {
  uint32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    vst1q_u8(to_mask + x, block16<factor>(mask + factor * x));
    vst1q_u8(to_confidence + x, block16<factor>(confidence + factor * x));
  }
  block_min_bytes(mask + factor * x, confidence + factor * x, factor, to_mask + x,
                  to_confidence + x, count - x);
}

}  // namespace

void block_min(const uint8_t* mask, const uint8_t* confidence, uint32_t factor, uint8_t* to_mask,
               uint8_t* to_confidence, uint32_t count) {
  switch (factor) {
    case 2: return block_min_by<2>(mask, confidence, to_mask, to_confidence, count);
    case 3: return block_min_by<3>(mask, confidence, to_mask, to_confidence, count);
    case 4: return block_min_by<4>(mask, confidence, to_mask, to_confidence, count);
    case 6: return block_min_by<6>(mask, confidence, to_mask, to_confidence, count);
    case 8: return block_min_by<8>(mask, confidence, to_mask, to_confidence, count);
    default: return block_min_bytes(mask, confidence, factor, to_mask, to_confidence, count);
  }
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
