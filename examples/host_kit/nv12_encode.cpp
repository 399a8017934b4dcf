#include "nv12_encode.h"

#include <algorithm>

namespace nailscope {
namespace {

uint8_t clamp_byte(int32_t value) {
  return static_cast<uint8_t>(std::min<int32_t>(255, std::max<int32_t>(0, value)));
}

// The usual 8-bit integer form of BT.601 limited range (coefficients scaled
// by 256, rounded). Y = 16 + (66 R + 129 G + 25 B) / 256.
uint8_t luma(const uint8_t* pixel) {
  const int32_t r = pixel[0], g = pixel[1], b = pixel[2];
  return clamp_byte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Cb and Cr from the sums of R, G and B over a 2 x 2 block, so the average
// and the conversion round only once (divide by 4 * 256 = 1024). The 128
// offset is added inside the shift to keep the shifted value positive.
void block_chroma(int32_t r, int32_t g, int32_t b, uint8_t* u, uint8_t* v) {
  constexpr int32_t kBias = (128 << 10) + 512;
  *u = clamp_byte((-38 * r - 74 * g + 112 * b + kBias) >> 10);
  *v = clamp_byte((112 * r - 94 * g - 18 * b + kBias) >> 10);
}

}  // namespace

void rgb_to_nv12(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t row_stride,
                 uint8_t padding_byte, std::vector<uint8_t>* nv12) {
  const size_t stride = row_stride;
  nv12->assign(stride * height * 3 / 2, padding_byte);
  uint8_t* luma_plane = nv12->data();
  uint8_t* chroma_plane = luma_plane + stride * height;
  const size_t rgb_row = size_t{width} * 3;

  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* source = rgb + y * rgb_row;
    uint8_t* target = luma_plane + y * stride;
    for (uint32_t x = 0; x < width; ++x) target[x] = luma(source + x * 3);
  }
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint8_t* top = rgb + size_t{2 * k} * rgb_row;
    const uint8_t* bottom = top + rgb_row;
    uint8_t* target = chroma_plane + k * stride;
    for (uint32_t p = 0; p < width / 2; ++p) {
      const size_t left = size_t{2 * p} * 3;
      int32_t sum[3];
      for (uint32_t c = 0; c < 3; ++c)
        sum[c] = top[left + c] + top[left + 3 + c] + bottom[left + c] + bottom[left + 3 + c];
      block_chroma(sum[0], sum[1], sum[2], target + 2 * p, target + 2 * p + 1);
    }
  }
}

}  // namespace nailscope
