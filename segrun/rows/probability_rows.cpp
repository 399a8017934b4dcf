// Probability rows, plain forms: the definitions the SIMD forms are held to.
//
// p = (float)(q - zero_point) * scale is nondecreasing in q: q - zero_point
// and its conversion are exact, multiplying by a positive scale is
// increasing and rounding to nearest is nondecreasing. So the q whose p
// reaches 0.5 are the run from lowest_marked to 127, and a form may take the
// mask as q >= lowest_marked, an integer compare, with the same bytes as
// p >= 0.5. The plain form decides on p itself.
#include "byte_words.h"
#include "row_kernels.h"

namespace nailrows {
namespace plain {

// The least and the greatest value. Eight values per step as two words of
// bytes biased by 0x80, which maps signed order onto unsigned order: one
// comparison of the two words sorts each pair of bytes, then the lesser
// fold into the running least and the greater into the running greatest.
void int8_range(const int8_t* values, uint32_t count, int8_t* lowest, int8_t* highest) {
  using namespace bytewords;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
  uint32_t low = 0xFFFFFFFFu;  // biased 127 in every byte
  uint32_t high = 0;           // biased -128
  const uint8_t* at = bytes;
  for (uint32_t blocks = count / 8; blocks != 0; --blocks, at += 8) {
    const uint32_t a = load4(at) ^ kHighBits;
    const uint32_t b = load4(at + 4) ^ kHighBits;
    const uint32_t swap = (a ^ b) & at_least_bytes(a, b);
    low = min_bytes(low, a ^ swap);
    high = max_bytes(high, b ^ swap);
  }
  uint32_t least = 255;
  uint32_t greatest = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    const uint32_t l = (low >> shift) & 0xFFu;
    const uint32_t h = (high >> shift) & 0xFFu;
    least = l < least ? l : least;
    greatest = h > greatest ? h : greatest;
  }
  for (const uint8_t* const end = bytes + count; at != end; ++at) {
    const uint32_t v = *at ^ 0x80u;
    least = v < least ? v : least;
    greatest = v > greatest ? v : greatest;
  }
  *lowest = static_cast<int8_t>(static_cast<int32_t>(least) - 128);
  *highest = static_cast<int8_t>(static_cast<int32_t>(greatest) - 128);
}

void dequantise_row(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                    int32_t lowest_marked, uint8_t* mask, uint8_t* confidence) {
  (void)lowest_marked;
  for (uint32_t i = 0; i < count; ++i) {
    const float p = static_cast<float>(static_cast<int32_t>(quantised[i]) - zero_point) * scale;
    mask[i] = p >= 0.5f ? 1 : 0;  // decided on p, never on the confidence byte
    confidence[i] = static_cast<uint8_t>(p * 255.0f);
  }
}

}  // namespace plain
}  // namespace nailrows
