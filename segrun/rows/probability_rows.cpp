// Probability rows, plain forms: the definitions the SIMD forms are held to.
//
// p = (float)(q - zero_point) * scale is nondecreasing in q: q - zero_point
// and its conversion are exact, multiplying by a positive scale is
// increasing and rounding to nearest is nondecreasing. So the q whose p
// reaches 0.5 are the run from lowest_marked to 127, and a form may take the
// mask as q >= lowest_marked, an integer compare, with the same bytes as
// p >= 0.5. The plain form decides on p itself.
#include "row_kernels.h"

namespace nailrows {
namespace plain {

void int8_range(const int8_t* values, uint32_t count, int8_t* lowest,
                int8_t* highest) {
  int8_t low = 127;
  int8_t high = -128;
  for (uint32_t i = 0; i < count; ++i) {
    low = values[i] < low ? values[i] : low;
    high = values[i] > high ? values[i] : high;
  }
  *lowest = low;
  *highest = high;
}

void dequantise_row(const int8_t* quantised, uint32_t count, int32_t zero_point,
                    float scale, int32_t lowest_marked, uint8_t* mask,
                    uint8_t* confidence) {
  (void)lowest_marked;
  for (uint32_t i = 0; i < count; ++i) {
    const float p =
        static_cast<float>(static_cast<int32_t>(quantised[i]) - zero_point) * scale;
    mask[i] = p >= 0.5f ? 1 : 0;  // decided on p, never on the confidence byte
    confidence[i] = static_cast<uint8_t>(p * 255.0f);
  }
}

}  // namespace plain
}  // namespace nailrows
