#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "guarded_buffer.h"
#include "reference_pixels.h"
#include "segrun.h"

using nailtest::GuardedBuffer;
using nailtest::kSentinel;

namespace {

// An NV12 frame whose luma byte at (x, y) is x + 7y and whose chroma pair
// bytes are distinct, so the source pixel of each output can be told apart.
struct Frame {
  uint32_t width, height, stride;
  std::vector<uint8_t> bytes;
  Frame(uint32_t w, uint32_t h, uint32_t s) : width(w), height(h), stride(s), bytes(s * h * 3 / 2, 0) {}
  uint8_t& luma(uint32_t x, uint32_t y) { return bytes[y * stride + x]; }
  uint8_t& u(uint32_t x, uint32_t y) { return bytes[stride * height + (y / 2) * stride + (x & ~1u)]; }
  uint8_t& v(uint32_t x, uint32_t y) { return u(x, y) + 0, bytes[stride * height + (y / 2) * stride + (x & ~1u) + 1]; }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

Frame uniform_frame(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
  Frame f(w, h, w);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) f.luma(c, r) = y;
  for (uint32_t r = 0; r < h; r += 2)
    for (uint32_t c = 0; c < w; c += 2) { f.u(c, r) = u; f.v(c, r) = v; }
  return f;
}

int32_t convert(const Frame& f, GuardedBuffer& out, uint32_t rw, uint32_t rh) {
  return nail_nv12_rgb(f.bytes.data(), f.size(), f.width, f.height, f.stride, out.data(),
                       static_cast<uint32_t>(out.size()), rw, rh);
}

// Source columns that a one-row conversion picks, read back from luma = x.
std::vector<uint32_t> sampled_columns(uint32_t camera_width, uint32_t rgb_width) {
  Frame f(camera_width, 2, camera_width);
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < camera_width; ++c) f.luma(c, r) = 0;
  // With U = V = 128 the red byte is a strictly rising function of luma on
  // 16..235, so map column x to luma 16 + x (enough for up to 220 columns).
  for (uint32_t c = 0; c < camera_width; c += 2) { f.u(c, 0) = 128; f.v(c, 0) = 128; }
  std::vector<uint8_t> red_of_luma(256);
  for (int y = 0; y < 256; ++y) red_of_luma[y] = static_cast<uint8_t>(((298 * (y < 16 ? 0 : y - 16)) + 128) >> 8 > 255 ? 255 : ((298 * (y < 16 ? 0 : y - 16)) + 128) >> 8);
  for (uint32_t c = 0; c < camera_width; ++c) f.luma(c, 1) = f.luma(c, 0) = static_cast<uint8_t>(16 + c);
  GuardedBuffer out(rgb_width * 3);
  EXPECT_EQ(convert(f, out, rgb_width, 1), 0);
  std::vector<uint32_t> cols;
  for (uint32_t i = 0; i < rgb_width; ++i) {
    uint32_t found = 999;
    for (uint32_t c = 0; c < camera_width; ++c)
      if (red_of_luma[16 + c] == out[3 * i]) { found = c; break; }
    cols.push_back(found);
  }
  return cols;
}

}  // namespace

TEST(Nv12Rgb, SmokeGrey) {
  Frame f = uniform_frame(2, 2, 128, 128, 128);
  GuardedBuffer out(3);
  ASSERT_EQ(convert(f, out, 1, 1), 0);
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{130, 130, 130}));
}
