/*
 * Tests nail_nv12_rgb, which converts an NV12 camera frame to packed RGB bytes at a chosen target
 * size. Frame lays out the luma and chroma planes, and convert() seals it for the length of the
 * call. Colour values are checked against a worked table, and sampling positions are recovered by
 * encoding coordinates in luma and decoding them from the red bytes. The argument tests fix the
 * order of the checks, -1 for bad parameters before -2 for short buffers, and compare successful
 * output with nailref::nv12_rgb.
 */
#include <gtest/gtest.h>

#include <vector>

#include "guarded_buffer.h"
#include "reference_pixels.h"
#include "segrun.h"

using nailtest::GuardedBuffer;
using nailtest::kSentinel;

namespace {

// An NV12 frame held in a buffer that ends at an inaccessible page, so a read
// past the bytes the frame needs faults.
struct Frame {
  // stride is the distance in bytes between rows and may exceed width. The luma plane takes stride
  // * height bytes and the chroma plane half as many, hence the 3 / 2 in the buffer size.
  uint32_t width, height, stride;
  GuardedBuffer bytes;
  Frame(uint32_t w, uint32_t h, uint32_t s, uint32_t slack = 0)
      : width(w), height(h), stride(s), bytes(size_t{s} * h * 3 / 2 + slack, 0) {}
  uint8_t& luma(uint32_t x, uint32_t y) { return bytes[size_t{y} * stride + x]; }
  uint8_t& u(uint32_t x, uint32_t y) {
    // Chroma follows the luma plane, one row for two luma rows, with U on even bytes and V right
    // after it. With width, height and stride 4, pixel (3, 3) has its U at 16 + 4 + 2 = 22 and its
    // V at 23, the last byte of the frame.
    return bytes[size_t{stride} * height + size_t{y / 2} * stride + (x & ~1u)];
  }
  uint8_t& v(uint32_t x, uint32_t y) { return (&u(x, y))[1]; }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  void fill_chroma(uint8_t uu, uint8_t vv) {
    // Steps of 2 visit each shared U and V pair once, since the four pixels of a 2x2 block map to
    // the same two bytes.
    for (uint32_t y = 0; y < height; y += 2)
      for (uint32_t x = 0; x < width; x += 2) u(x, y) = uu, v(x, y) = vv;
  }
};

// The frame is sealed read-only for the call, so a write into it faults.
int32_t convert(Frame& f, GuardedBuffer& out, uint32_t rgb_width, uint32_t rgb_height) {
  f.bytes.seal();
  const int32_t result =
      nail_nv12_rgb(f.bytes.data(), f.size(), f.width, f.height, f.stride, out.data(),
                    static_cast<uint32_t>(out.size()), rgb_width, rgb_height);
  // Unsealing lets the caller change the frame again after the call.
  f.bytes.unseal();
  return result;
}

// Luma 16..215 gives red bytes that rise strictly (298/256 > 1) when
// U = V = 128, so a red byte names the luma it came from.
int32_t luma_of_red(uint8_t red) {
  // Luma 128 gives (298 * 112 + 128) >> 8 = 130, so red 130 maps back to 128. The range stops at
  // 215, where red is 232, well before values clamp at 255 and stop being distinct.
  for (int32_t y = 16; y < 216; ++y)
    if (((298 * (y - 16) + 128) >> 8) == red) return y;
  // Reached for a red byte that no luma in the range produces, such as 4: luma 19 gives 3 and luma
  // 20 gives 5.
  return -1;
}

// The source column taken by each target column of a one-row conversion,
// found from two frames: one with luma encoding x mod 200, one x / 200.
std::vector<int32_t> sampled_columns(uint32_t camera_width, uint32_t rgb_width) {
  std::vector<int32_t> low(rgb_width), high(rgb_width), columns(rgb_width);
  for (int pass = 0; pass < 2; ++pass) {
    Frame f(camera_width, 2, camera_width);
    f.fill_chroma(128, 128);
    // Two passes are needed because a byte of luma cannot hold a column up to 1919. Column 1234 is
    // written as luma 16 + 34 in the first pass and 16 + 6 in the second, and decodes as 6 * 200 +
    // 34. Both rows are equal, so the row that gets sampled does not matter.
    for (uint32_t x = 0; x < camera_width; ++x)
      f.luma(x, 0) = f.luma(x, 1) = static_cast<uint8_t>(16 + (pass ? x / 200 : x % 200));
    GuardedBuffer out(size_t{rgb_width} * 3);
    EXPECT_EQ(convert(f, out, rgb_width, 1), 0);
    for (uint32_t i = 0; i < rgb_width; ++i) (pass ? high : low)[i] = luma_of_red(out[3 * i]) - 16;
  }
  for (uint32_t i = 0; i < rgb_width; ++i) columns[i] = high[i] * 200 + low[i];
  return columns;
}

// The source row taken by each target row, from a frame 2 pixels wide.
std::vector<int32_t> sampled_rows(uint32_t camera_height, uint32_t rgb_height) {
  Frame f(2, camera_height, 2);
  f.fill_chroma(128, 128);
  // A single pass is enough while 16 + y stays within the range of luma_of_red, so camera_height
  // must not exceed 200.
  for (uint32_t y = 0; y < camera_height; ++y)
    f.luma(0, y) = f.luma(1, y) = static_cast<uint8_t>(16 + y);
  GuardedBuffer out(size_t{rgb_height} * 3);
  EXPECT_EQ(convert(f, out, 1, rgb_height), 0);
  std::vector<int32_t> rows(rgb_height);
  for (uint32_t j = 0; j < rgb_height; ++j) rows[j] = luma_of_red(out[3 * j]) - 16;
  return rows;
}

std::vector<int32_t> progression(uint32_t n, int32_t first, int32_t step) {
  std::vector<int32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = first + static_cast<int32_t>(i) * step;
  return v;
}

}  // namespace

// y, u and v fill the whole frame; r, g and b are the bytes expected from it.
struct ColourCase {
  uint8_t y, u, v;
  uint8_t r, g, b;
};

// The rows cover both clamps. Luma 255 with neutral chroma would give (298 * 239 + 128) >> 8 = 278
// and must come out as 255, and luma 0 must give the same bytes as luma 16.
TEST(Nv12Rgb, ConvertsWorkedColourValues) {
  // clang-format off
  const ColourCase cases[] = {
      {16, 128, 128, 0, 0, 0},        {128, 128, 128, 130, 130, 130},
      {235, 128, 128, 255, 255, 255}, {255, 128, 128, 255, 255, 255},
      {100, 150, 90, 37, 120, 142},   {0, 128, 255, 203, 0, 0},   // luma floor at 16
      {16, 128, 255, 203, 0, 0},      {0, 0, 0, 0, 154, 0},
      {255, 255, 255, 255, 125, 255},
  };
  // clang-format on
  for (const ColourCase& c : cases) {
    Frame f(2, 2, 2);
    // The four pixels get the same luma, so the result depends on the colour formula and not on
    // which pixel is sampled.
    for (uint32_t i = 0; i < 4; ++i) f.luma(i % 2, i / 2) = c.y;
    f.fill_chroma(c.u, c.v);
    GuardedBuffer out(3);
    ASSERT_EQ(convert(f, out, 1, 1), 0);
    EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{c.r, c.g, c.b}))
        << "Y=" << int(c.y) << " U=" << int(c.u) << " V=" << int(c.v);
  }
}

// Target i samples near its centre, (i + 0.5) * camera / target, rounded down. Going from 1920 to
// 640 that is 1.5, 4.5, 7.5 and so on, hence columns 1, 4, 7.
TEST(Nv12Rgb, SamplesAccumulatedPositions) {
  // Target 3 has its exact centre at 3.5 * 2 / 7 = 1, yet column 0 is expected. The positions come
  // from a running sum that falls just short, so replacing it with an exact integer formula would
  // break this row and the next two.
  EXPECT_EQ(sampled_columns(2, 7), (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(sampled_columns(4, 7), (std::vector<int32_t>{0, 0, 1, 1, 2, 3, 3}));
  EXPECT_EQ(sampled_rows(4, 7), (std::vector<int32_t>{0, 0, 1, 1, 2, 3, 3}));
  EXPECT_EQ(sampled_columns(1920, 640), progression(640, 1, 3));
  EXPECT_EQ(sampled_columns(640, 320), progression(320, 1, 2));
  EXPECT_EQ(sampled_rows(180, 90), progression(90, 1, 2));
  EXPECT_EQ(sampled_columns(1000, 1000), progression(1000, 0, 1));
  EXPECT_EQ(sampled_rows(198, 198), progression(198, 0, 1));
  // Tables that step evenly by 9, and by 6 or 7 as the sum runs.
  EXPECT_EQ(sampled_columns(198, 22), progression(22, 4, 9));
  // Target 25 shows the same effect: its exact centre is 25.5 * 200 / 30 = 170, but the expected
  // column is 169.
  EXPECT_EQ(sampled_columns(200, 30),
            (std::vector<int32_t>{3,   10,  16,  23,  30,  36,  43,  50,  56,  63,
                                  70,  76,  83,  90,  96,  103, 110, 116, 123, 130,
                                  136, 143, 150, 156, 163, 169, 176, 183, 189, 196}));
}

// The centre of the single target pixel is at (1, 1), which picks luma 100. With U 150 and V 90
// this is the same input as a row of the colour table, hence the same three bytes.
TEST(Nv12Rgb, OnePixelFromTwoByTwoTakesLowerRightLumaAndTheOnlyChroma) {
  Frame f(2, 2, 2);
  f.luma(0, 0) = 20, f.luma(1, 0) = 40, f.luma(0, 1) = 60, f.luma(1, 1) = 100;
  f.fill_chroma(150, 90);
  GuardedBuffer out(3);
  ASSERT_EQ(convert(f, out, 1, 1), 0);
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{37, 120, 142}));
}

TEST(Nv12Rgb, HalvingTakesLowerRightPixelOfEachBlockWithItsChroma) {
  Frame f(640, 480, 640);
  // Horizontal neighbours differ by 7 and vertical ones by 13, so taking a pixel next to the right
  // one changes the luma. The sums wrap at 256.
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; ++x) f.luma(x, y) = static_cast<uint8_t>(x * 7 + y * 13);
  for (uint32_t y = 0; y < 480; y += 2)
    for (uint32_t x = 0; x < 640; x += 2)
      f.u(x, y) = static_cast<uint8_t>(x + y), f.v(x, y) = static_cast<uint8_t>(x * 3 + y / 2);
  GuardedBuffer out(320 * 240 * 3);
  ASSERT_EQ(convert(f, out, 320, 240), 0);
  // Expected from each chosen source pixel converted on its own, 2x2 -> 1x1.
  for (uint32_t j = 0; j < 240; j += 17) {
    for (uint32_t i = 0; i < 320; i += 13) {
      Frame one(2, 2, 2);
      // Target (i, j) should read (2i + 1, 2j + 1). Filling the small frame evenly with that luma
      // and chroma makes its own sampling irrelevant.
      for (uint32_t k = 0; k < 4; ++k) one.luma(k % 2, k / 2) = f.luma(2 * i + 1, 2 * j + 1);
      one.fill_chroma(f.u(2 * i + 1, 2 * j + 1), f.v(2 * i + 1, 2 * j + 1));
      GuardedBuffer px(3);
      ASSERT_EQ(convert(one, px, 1, 1), 0);
      const size_t at = (size_t{j} * 320 + i) * 3;
      EXPECT_EQ((std::vector<uint8_t>{out[at], out[at + 1], out[at + 2]}), px.bytes())
          << "target (" << i << ", " << j << ")";
    }
  }
}

// The two frames agree inside the 10 visible columns and differ in the 6 padding bytes of each
// row, 0 against 0xFF. Equal output therefore shows that padding has no influence, without needing
// expected colours.
TEST(Nv12Rgb, BytesBeyondTheRowWidthAreNeverUsed) {
  const uint32_t w = 10, h = 6, stride = 16;
  Frame clean(w, h, stride), dirty(w, h, stride);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < stride; ++x) {
      const bool pad = x >= w;
      clean.luma(x, y) = pad ? 0 : static_cast<uint8_t>(x * 31 + y);
      dirty.luma(x, y) = pad ? 0xFF : clean.luma(x, y);
    }
  for (uint32_t y = 0; y < h; y += 2)
    for (uint32_t x = 0; x < stride; x += 2) {
      // Chroma rows have the same padding as luma rows, so x from 10 on is outside the picture
      // here too.
      const bool pad = x >= w;
      clean.u(x, y) = pad ? 0 : static_cast<uint8_t>(x * 5),
                 clean.v(x, y) = pad ? 0 : static_cast<uint8_t>(y * 40);
      dirty.u(x, y) = pad ? 0xFF : clean.u(x, y), dirty.v(x, y) = pad ? 0xFF : clean.v(x, y);
    }
  GuardedBuffer a(7 * 5 * 3), b(7 * 5 * 3);
  ASSERT_EQ(convert(clean, a, 7, 5), 0);
  ASSERT_EQ(convert(dirty, b, 7, 5), 0);
  EXPECT_EQ(a.bytes(), b.bytes());
}

// Each case starts from a valid 8 x 6 frame with stride 10 converted to 5 x 3
// and changes one or two things. Slack is added to the bytes each buffer
// needs (negative: too short).
struct Args {
  // The defaults need 10 * 6 * 3 / 2 = 90 NV12 bytes and 5 * 3 * 3 = 45 RGB bytes. Changing a
  // default shifts what the cases test, since each one overrides just a field or two.
  uint32_t cw = 8, ch = 6, stride = 10, rw = 5, rh = 3;
  int64_t nv12_slack = 0, rgb_slack = 0;
  bool null_nv12 = false, null_rgb = false;
};

struct ArgumentCase {
  const char* what;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*change)(Args&);
  int32_t expected;
};

TEST(Nv12Rgb, ChecksArgumentsInOrderAndWritesNothingOnFailure) {
  // Width and height are tried at both 4097 and 4098 because 4097 is also odd; 4098 is even, so it
  // fails on the size limit alone. The last four rows combine two faults: a bad parameter gives -1
  // even when a buffer is also short.
  const ArgumentCase cases[] = {
      {"valid", [](Args&) {}, 0},
      {"null rgb", [](Args& a) { a.null_rgb = true; }, -1},
      {"null nv12", [](Args& a) { a.null_nv12 = true; }, -1},
      {"width 0", [](Args& a) { a.cw = 0; }, -1},
      {"width 1", [](Args& a) { a.cw = 1; }, -1},
      {"width 2", [](Args& a) { a.cw = 2; }, 0},
      {"width 3", [](Args& a) { a.cw = 3; }, -1},
      {"width 7 (odd)", [](Args& a) { a.cw = 7; }, -1},
      {"width 4096", [](Args& a) { a.cw = NAIL_GRID_MAX_SIDE, a.stride = NAIL_GRID_MAX_SIDE; }, 0},
      {"width 4097",
       [](Args& a) { a.cw = NAIL_GRID_MAX_SIDE + 1, a.stride = NAIL_GRID_MAX_SIDE + 1; }, -1},
      {"width 4098",
       [](Args& a) { a.cw = NAIL_GRID_MAX_SIDE + 2, a.stride = NAIL_GRID_MAX_SIDE + 2; }, -1},
      {"height 0", [](Args& a) { a.ch = 0; }, -1},
      {"height 1", [](Args& a) { a.ch = 1; }, -1},
      {"height 2", [](Args& a) { a.ch = 2; }, 0},
      {"height 5 (odd)", [](Args& a) { a.ch = 5; }, -1},
      {"height 4096", [](Args& a) { a.ch = NAIL_GRID_MAX_SIDE; }, 0},
      {"height 4097", [](Args& a) { a.ch = NAIL_GRID_MAX_SIDE + 1; }, -1},
      {"height 4098", [](Args& a) { a.ch = NAIL_GRID_MAX_SIDE + 2; }, -1},
      {"stride = width", [](Args& a) { a.stride = 8; }, 0},
      {"stride = width - 1", [](Args& a) { a.stride = 7; }, -1},
      {"stride 16384", [](Args& a) { a.stride = NAIL_NV12_MAX_ROW_STRIDE; }, 0},
      {"stride 16385", [](Args& a) { a.stride = NAIL_NV12_MAX_ROW_STRIDE + 1; }, -1},
      {"target width 0", [](Args& a) { a.rw = 0; }, -1},
      {"target width 1", [](Args& a) { a.rw = 1; }, 0},
      {"target width 4096", [](Args& a) { a.rw = NAIL_GRID_MAX_SIDE; }, 0},
      {"target width 4097", [](Args& a) { a.rw = NAIL_GRID_MAX_SIDE + 1; }, -1},
      {"target height 0", [](Args& a) { a.rh = 0; }, -1},
      {"target height 1", [](Args& a) { a.rh = 1; }, 0},
      {"target height 4096", [](Args& a) { a.rh = NAIL_GRID_MAX_SIDE; }, 0},
      {"target height 4097", [](Args& a) { a.rh = NAIL_GRID_MAX_SIDE + 1; }, -1},
      {"nv12 one byte short", [](Args& a) { a.nv12_slack = -1; }, -2},
      {"nv12 larger", [](Args& a) { a.nv12_slack = 100; }, 0},
      {"rgb one byte short", [](Args& a) { a.rgb_slack = -1; }, -2},
      {"rgb larger", [](Args& a) { a.rgb_slack = 50; }, 0},
      {"nv12 short, target width 0", [](Args& a) { a.nv12_slack = -1, a.rw = 0; }, -1},
      {"nv12 short, odd width", [](Args& a) { a.nv12_slack = -1, a.cw = 7; }, -1},
      {"rgb short, stride too big",
       [](Args& a) { a.rgb_slack = -1, a.stride = NAIL_NV12_MAX_ROW_STRIDE + 1; }, -1},
      {"nv12 short, rgb short", [](Args& a) { a.nv12_slack = -1, a.rgb_slack = -1; }, -2},
  };
  for (const ArgumentCase& c : cases) {
    Args a;
    c.change(a);
    // The sizes follow the changed arguments, so a case that alters a width, height or stride
    // still gets buffers that fit, and -2 arises from the slack alone.
    const int64_t need = int64_t{a.stride} * a.ch + int64_t{a.stride} * a.ch / 2;
    const int64_t rgb_need = int64_t{a.rw} * a.rh * 3;
    const uint32_t nv12_size = static_cast<uint32_t>(need + a.nv12_slack);
    const uint32_t capacity = static_cast<uint32_t>(rgb_need + a.rgb_slack);
    // A zero dimension brings the size down to 0. One byte is still allocated, but the call is
    // given the real size, nv12_size.
    GuardedBuffer nv12(nv12_size > 0 ? nv12_size : 1, 0);
    // Since 37 is odd, the pattern runs through all 256 byte values before it repeats, and it
    // fills row padding as well.
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 37 + 11);
    nv12.seal();
    GuardedBuffer rgb(capacity > 0 ? capacity : 1);
    const int32_t got =
        nail_nv12_rgb(a.null_nv12 ? nullptr : nv12.data(), nv12_size, a.cw, a.ch, a.stride,
                      a.null_rgb ? nullptr : rgb.data(), capacity, a.rw, a.rh);
    EXPECT_EQ(got, c.expected) << c.what;
    if (got != 0) {
      EXPECT_TRUE(rgb.all_from(0, kSentinel)) << c.what << ": wrote on failure";
      continue;
    }
    // want has the same size as rgb, so the comparison below also covers the tail past rgb_need.
    GuardedBuffer want(rgb.size());
    ASSERT_EQ(nailref::nv12_rgb(nv12.data(), nv12_size, a.cw, a.ch, a.stride, want.data(), capacity,
                                a.rw, a.rh),
              0);
    EXPECT_EQ(rgb.bytes(), want.bytes()) << c.what;
    EXPECT_TRUE(rgb.all_from(static_cast<size_t>(rgb_need), kSentinel)) << c.what;
  }
}
