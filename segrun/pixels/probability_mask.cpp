// nail_probability_mask: the quantised model output to a byte mask and a
// confidence map, all or nothing. The rows are dequantised by the kernels
// of rows/probability_rows*.
#include "segrun.h"

#include "float_bits.h"
#include "rows/rows_select.h"
#include "transform_checks.h"

namespace {

namespace rows = nailrows::rows;
using namespace nailpixels;

// One single-precision multiplication of an exact difference; the output
// kernels perform the same operations, so they see the same value.
inline float dequantise(int32_t quantised, int32_t zero_point, float scale) {
  return static_cast<float>(quantised - zero_point) * scale;
}

// NaN fails both comparisons and the infinities fail one, so this is also
// the finiteness test.
inline bool is_probability(float p) { return p >= 0.0f && p <= 1.0f; }

// Whether every value dequantises into 0..1, decided from the extremes.
// p is nondecreasing in q: q - zero_point and its conversion are exact,
// multiplying by a positive scale is increasing and rounding to nearest is
// nondecreasing. So the values that pass form one unbroken range of q, and
// the array passes exactly when its lowest and highest values do; when it
// fails, some value fails, as a value-by-value pass would find.
bool all_probabilities(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale) {
  int8_t lowest;
  int8_t highest;
  rows::int8_range(quantised, count, &lowest, &highest);
  return is_probability(dequantise(lowest, zero_point, scale)) &&
         is_probability(dequantise(highest, zero_point, scale));
}

// The least quantised value whose probability reaches one half, or 128 when
// none does. p is nondecreasing in q, so the values that reach it are the
// run from there to 127 and a binary search finds its start.
int32_t lowest_marked(int32_t zero_point, float scale) {
  int32_t low = -128;
  int32_t high = 128;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (dequantise(middle, zero_point, scale) >= 0.5f)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

int32_t probability_mask(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                         uint8_t* mask, uint8_t* confidence, uint32_t capacity) {
  if (mask == nullptr || quantised == nullptr) return kRefused;
  if (confidence == nullptr || count == 0 || count > kMaxCount) return kRefused;
  if (count > capacity) return kRefused;
  if (!nailfloat::is_finite(scale)) return kRefused;
  if (!(scale > 0.0f)) return kRefused;
  if (zero_point < -128 || zero_point > 127) return kRefused;

  if (!all_probabilities(quantised, count, zero_point, scale)) return kFailed;
  rows::dequantise_row(quantised, count, zero_point, scale, lowest_marked(zero_point, scale), mask,
                       confidence);
  return kSuccess;
}

}  // namespace

extern "C" {

SEGRUN_API int32_t nail_probability_mask(const int8_t* quantised, uint32_t count,
                                         int32_t zero_point, float scale, uint8_t* mask,
                                         uint8_t* confidence, uint32_t capacity) {
  return probability_mask(quantised, count, zero_point, scale, mask, confidence, capacity);
}

}  // extern "C"
