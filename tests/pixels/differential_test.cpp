// The library's transforms against the plain reference, byte for byte, on
// random content over sizes chosen to reach every fast path: identity and
// sampled columns, repeated rows, vector widths and their tails, whole and
// fractional factors, enlargement on one axis with reduction on the other,
// and the 4096 limits. Every buffer sits against an inaccessible page, so an
// access past its end faults, and has a canary below it (a frame is also
// tried starting right after such a page, its canary after it); inputs are sealed
// read-only; outputs carry sentinel bytes past what the call may write, and
// are compared in full, sentinels included.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "guarded_buffer.h"
#include "reference_pixels.h"
#include "segrun.h"

using nailtest::Guard;
using nailtest::GuardedBuffer;

namespace {

constexpr size_t kSlack = 19;  // sentinel bytes after each output

// Each test draws from its own fixed seed, so a case repeats when a test
// runs alone.
std::mt19937 rng(20240607u);

void reseed(uint32_t seed) { rng.seed(seed); }

uint32_t pick(uint32_t low, uint32_t high) {
  return std::uniform_int_distribution<uint32_t>(low, high)(rng);
}

void fill_random(GuardedBuffer& buffer) {
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(pick(0, 255));
}

// Index of the first differing byte, or -1.
long first_difference(const GuardedBuffer& a, const GuardedBuffer& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a.data()[i] != b.data()[i]) return static_cast<long>(i);
  return -1;
}

// ------------------------------------------------------------ NV12 to RGB

struct Nv12Case {
  uint32_t camera_width, camera_height, row_stride, rgb_width, rgb_height;
};

// The frame ends right before an inaccessible page, and then starts right
// after one, so a read past either end of it faults.
void check_nv12(const Nv12Case& c, uint32_t capacity_delta = 0, uint32_t size_delta = 0) {
  const uint32_t frame_bytes = c.row_stride * c.camera_height * 3 / 2 - size_delta;
  GuardedBuffer frame(GuardedBuffer::Room{frame_bytes});
  for (Guard guard : {Guard::kAfter, Guard::kBefore}) {
    SCOPED_TRACE(testing::Message()
                 << c.camera_width << "x" << c.camera_height << " stride " << c.row_stride << " -> "
                 << c.rgb_width << "x" << c.rgb_height << ", guard page "
                 << (guard == Guard::kAfter ? "after" : "before"));
    frame.place(frame_bytes, nailtest::kSentinel, nailtest::kCanary, guard);
    fill_random(frame);
    frame.seal();
    const uint32_t capacity = c.rgb_width * c.rgb_height * 3 - capacity_delta;
    GuardedBuffer ours(capacity + kSlack);
    GuardedBuffer theirs(capacity + kSlack);
    const int32_t got =
        nail_nv12_rgb(frame.data(), frame_bytes, c.camera_width, c.camera_height, c.row_stride,
                      ours.data(), capacity, c.rgb_width, c.rgb_height);
    const int32_t want =
        nailref::nv12_rgb(frame.data(), frame_bytes, c.camera_width, c.camera_height, c.row_stride,
                          theirs.data(), capacity, c.rgb_width, c.rgb_height);
    EXPECT_EQ(got, want);
    EXPECT_EQ(first_difference(ours, theirs), -1);
  }
}

TEST(Nv12Differential, ChosenSizes) {
  reseed(1u);
  // clang-format off
  const Nv12Case cases[] = {
      // Same size: contiguous rows, SIMD blocks of 16 and 32 with tails.
      {2, 2, 2, 2, 2}, {4, 2, 4, 4, 2}, {14, 2, 14, 14, 2}, {16, 2, 16, 16, 2},
      {18, 4, 18, 18, 4}, {30, 2, 30, 30, 2}, {32, 2, 32, 32, 2}, {34, 6, 40, 34, 6},
      {46, 2, 46, 46, 2}, {48, 2, 48, 48, 2}, {50, 2, 64, 50, 2}, {62, 4, 62, 62, 4},
      {64, 2, 64, 64, 2}, {66, 2, 67, 66, 2}, {1920, 16, 1920, 1920, 16},
      {4096, 2, 4096, 4096, 2}, {4096, 4, 16384, 4096, 4},
      // Same width, other height: contiguous rows, some repeated.
      {64, 8, 64, 64, 21}, {48, 30, 50, 48, 7},
      // A narrower target whose table starts as the identity but does not stay so.
      {40, 2, 40, 39, 2},
      // Whole reductions by 2 to 8 (evenly stepping columns, odd and even
      // first columns, row ends within a block's loads), then fractional ones.
      {640, 8, 640, 320, 4}, {1920, 12, 1920, 640, 4}, {1920, 32, 2048, 320, 9},
      {1280, 4, 1280, 320, 3}, {1000, 4, 1000, 200, 3}, {1400, 2, 1400, 200, 1},
      {2048, 2, 2048, 256, 2}, {4096, 2, 4096, 512, 1}, {4096, 4, 4096, 2048, 3},
      {96, 2, 96, 48, 2}, {144, 2, 150, 24, 2},
      {1920, 1080, 1920, 320, 320}, {2, 2, 2, 1, 1}, {4096, 4, 4096, 1, 1},
      {4096, 6, 4100, 4095, 5}, {100, 10, 100, 33, 3}, {98, 20, 98, 17, 15},
      // Enlargements, both axes and one only.
      {2, 2, 2, 7, 7}, {4, 4, 4, 7, 7}, {2, 2, 2, 4096, 3}, {6, 4, 8, 4096, 2},
      {30, 10, 30, 47, 13}, {20, 40, 20, 47, 9}, {40, 10, 44, 13, 31},
      {2, 4096, 2, 3, 4096}, {4, 4096, 4, 1, 4095}, {16, 6, 16, 33, 65},
      // Tables that step evenly by 9, and by 6 and 7 in turn: neither is a
      // stride the strided rows serve.
      {198, 2, 198, 22, 1}, {200, 2, 200, 30, 1}, {396, 4, 400, 44, 2},
      // The shortest strided rows, by 6 and by 8, whose first pixel's group
      // would start before the row (in row 0, before the frame).
      {102, 2, 102, 17, 2}, {136, 2, 136, 17, 2},
  };
  // clang-format on
  for (const Nv12Case& c : cases) check_nv12(c);
}

TEST(Nv12Differential, RandomSizes) {
  reseed(2u);
  for (int n = 0; n < 300; ++n) {
    const uint32_t cw = 2 * pick(1, 48), ch = 2 * pick(1, 16);
    check_nv12({cw, ch, cw + pick(0, 9), pick(1, 130), pick(1, 40)});
  }
}

TEST(Nv12Differential, SizeFailuresLeaveOutputUntouched) {
  reseed(3u);
  check_nv12({64, 8, 64, 32, 4}, 1, 0);  // capacity one byte short
  check_nv12({64, 8, 64, 32, 4}, 0, 1);  // frame one byte short
  check_nv12({1920, 16, 1920, 1920, 16}, 3, 0);
}

// ------------------------------------------------------- probability mask

// Largest quantised value whose probability is at most 1, by the formula
// itself; -129 when even zero_point fails (it cannot: its p is 0).
int32_t highest_valid(int32_t zero_point, float scale) {
  int32_t q = zero_point;
  while (q < 127 && static_cast<float>(q + 1 - zero_point) * scale <= 1.0f) ++q;
  return q;
}

struct Quantisation {
  int32_t zero_point;
  float scale;
};

void check_probability(const std::vector<int8_t>& values, Quantisation qn) {
  const uint32_t count = static_cast<uint32_t>(values.size());
  SCOPED_TRACE(testing::Message() << "count " << count << " zero point " << qn.zero_point
                                  << " scale " << qn.scale);
  GuardedBuffer input(count);
  std::memcpy(input.data(), values.data(), count);
  input.seal();
  const int8_t* q = reinterpret_cast<const int8_t*>(input.data());
  GuardedBuffer mask(count + kSlack), confidence(count + kSlack);
  GuardedBuffer ref_mask(count + kSlack), ref_confidence(count + kSlack);
  const int32_t got = nail_probability_mask(q, count, qn.zero_point, qn.scale, mask.data(),
                                            confidence.data(), count + kSlack);
  const int32_t want = nailref::probability_mask(q, count, qn.zero_point, qn.scale, ref_mask.data(),
                                                 ref_confidence.data(), count + kSlack);
  EXPECT_EQ(got, want);
  EXPECT_EQ(first_difference(mask, ref_mask), -1);
  EXPECT_EQ(first_difference(confidence, ref_confidence), -1);
}

std::vector<Quantisation> quantisations() {
  // clang-format off
  std::vector<Quantisation> out = {
      {-128, 1.0f / 256}, {-128, 1.0f / 255}, {-128, 1.0f / 128}, {0, 1.0f / 127},
      {127, 0.5f},        {-1, 0.0039f},      {-128, 1.0f},       {5, 1e-3f},
      {-128, FLT_MIN},    {0, 1e-40f},        {-20, 3.3e-3f},     {-128, 0.00392157f},
      {-128, 2.0f},  // a scale above 1: only the zero point itself is valid
  };
  // clang-format on
  for (int n = 0; n < 12; ++n)
    out.push_back({static_cast<int32_t>(pick(0, 255)) - 128,
                   std::uniform_real_distribution<float>(1e-4f, 0.02f)(rng)});
  return out;
}

TEST(ProbabilityDifferential, EveryValidValueAtManyCounts) {
  reseed(4u);
  const uint32_t counts[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 1000, 25600};
  for (const Quantisation& qn : quantisations()) {
    const int32_t top = highest_valid(qn.zero_point, qn.scale);
    for (uint32_t count : counts) {
      std::vector<int8_t> values(count);
      for (uint32_t i = 0; i < count; ++i)  // every valid value, then random ones
        values[i] = static_cast<int8_t>(
            i <= static_cast<uint32_t>(top - qn.zero_point)
                ? qn.zero_point + static_cast<int32_t>(i)
                : static_cast<int32_t>(pick(0, static_cast<uint32_t>(top - qn.zero_point))) +
                      qn.zero_point);
      check_probability(values, qn);
    }
  }
}

TEST(ProbabilityDifferential, OneBadValueAnywhereFailsTheCall) {
  reseed(5u);
  for (const Quantisation& qn : quantisations()) {
    const int32_t top = highest_valid(qn.zero_point, qn.scale);
    for (uint32_t count : {1u, 17u, 64u, 4097u}) {
      std::vector<int8_t> values(count);
      for (int8_t& v : values)
        v = static_cast<int8_t>(
            qn.zero_point +
            static_cast<int32_t>(pick(0, static_cast<uint32_t>(top - qn.zero_point))));
      const uint32_t at = pick(0, count - 1);
      if (qn.zero_point > -128) {
        values[at] = static_cast<int8_t>(qn.zero_point - 1);  // p < 0
        check_probability(values, qn);
      }
      if (top < 127) {
        values[at] = static_cast<int8_t>(top + 1);  // p > 1
        check_probability(values, qn);
      }
    }
  }
}

TEST(ProbabilityDifferential, ModelOutputSize) {
  reseed(6u);
  const Quantisation qn{-128, 1.0f / 256};
  std::vector<int8_t> values(640 * 640);
  for (int8_t& v : values) v = static_cast<int8_t>(static_cast<int32_t>(pick(0, 255)) - 128);
  check_probability(values, qn);
  values[640 * 640 - 1] = 0;
  check_probability(values, {-128, 1.0f / 128});  // mostly above 1: -2
}

// --------------------------------------------------------- mask to camera

struct CoverCase {
  uint32_t mask_width, mask_height, camera_width, camera_height;
};

// marked_percent of the cells are 1; the bad cell, when set, holds 2.
void check_cover(const CoverCase& c, uint32_t marked_percent, long bad_cell = -1,
                 uint8_t bad_value = 2) {
  SCOPED_TRACE(testing::Message() << c.mask_width << "x" << c.mask_height << " -> "
                                  << c.camera_width << "x" << c.camera_height << ", "
                                  << marked_percent << "% marked");
  const uint32_t count = c.mask_width * c.mask_height;
  GuardedBuffer mask(count), confidence(count);
  for (uint32_t i = 0; i < count; ++i) mask[i] = pick(1, 100) <= marked_percent ? 1 : 0;
  if (bad_cell >= 0) mask[static_cast<size_t>(bad_cell)] = bad_value;
  fill_random(confidence);
  mask.seal();
  confidence.seal();
  const uint32_t pixels = c.camera_width * c.camera_height;
  GuardedBuffer out_mask(pixels + kSlack), out_confidence(pixels + kSlack);
  GuardedBuffer ref_mask(pixels + kSlack), ref_confidence(pixels + kSlack);
  const int32_t got = nail_mask_to_camera(mask.data(), confidence.data(), count, c.mask_width,
                                          c.mask_height, out_mask.data(), out_confidence.data(),
                                          pixels + kSlack, c.camera_width, c.camera_height);
  const int32_t want = nailref::mask_to_camera(
      mask.data(), confidence.data(), count, c.mask_width, c.mask_height, ref_mask.data(),
      ref_confidence.data(), pixels + kSlack, c.camera_width, c.camera_height);
  EXPECT_EQ(got, want);
  EXPECT_EQ(first_difference(out_mask, ref_mask), -1);
  EXPECT_EQ(first_difference(out_confidence, ref_confidence), -1);
}

TEST(CoverDifferential, ChosenSizes) {
  reseed(7u);
  // clang-format off
  const CoverCase cases[] = {
      // Equal sizes.
      {1, 1, 1, 1}, {17, 5, 17, 5}, {64, 64, 64, 64}, {4096, 2, 4096, 2},
      // Whole-factor enlargement: runs of 2 to 24 (vector blocks of 16 cells
      // and their tails), 2048 and 4096.
      {160, 16, 1920, 108}, {320, 8, 1920, 27}, {3, 3, 6, 6}, {5, 2, 40, 16},
      {7, 3, 63, 3}, {33, 2, 66, 3}, {40, 2, 120, 3}, {21, 2, 84, 2}, {19, 2, 95, 2},
      {35, 2, 245, 2}, {18, 2, 144, 2}, {20, 3, 180, 4}, {16, 2, 256, 2}, {16, 2, 288, 2},
      {17, 2, 408, 3}, {1, 1, 4096, 2}, {1, 1, 3, 4096}, {2, 2, 4096, 5},
      // Runs of 19 over rows of 16 cells and more.
      {16, 1, 304, 1}, {17, 2, 323, 2}, {33, 2, 627, 3},
      // Fractional enlargement: straddling pixels, short and long runs.
      {2, 2, 3, 3}, {3, 2, 7, 5}, {7, 10, 10, 13}, {100, 9, 101, 10}, {320, 32, 1920, 108},
      {160, 10, 1080, 67}, {5, 3, 4096, 7}, {4095, 2, 4096, 3},
      // Reduction: whole factors 2 to 16 (one window pass, or doubling and
      // widening), fractional factors, to a single pixel.
      {1920, 27, 320, 8}, {640, 3, 320, 2}, {96, 2, 32, 2}, {21, 2, 7, 1},
      {48, 2, 16, 2}, {256, 2, 32, 1}, {360, 2, 40, 1}, {480, 2, 40, 1},
      {4096, 2, 256, 1}, {1080, 30, 320, 9}, {10, 10, 7, 7}, {101, 100, 100, 99},
      {4096, 3, 1, 1}, {4096, 2, 3, 1}, {3, 4096, 1, 3}, {1000, 5, 999, 4}, {64, 64, 1, 1},
      {4096, 4, 4095, 2}, {33, 17, 2, 2},
      // Whole factors 15 and 31, and camera widths of 16k + 15.
      {30, 1, 2, 1}, {62, 1, 2, 1}, {255, 2, 17, 2}, {1023, 2, 33, 1},
      {30, 1, 15, 1}, {45, 2, 15, 2}, {94, 2, 47, 2}, {62, 1, 31, 1},
      // One axis up, the other down.
      {40, 7, 13, 30}, {7, 40, 30, 13}, {1, 4096, 4096, 1}, {4096, 1, 1, 4096},
      {320, 40, 1920, 10}, {1920, 4, 320, 27},
  };
  // clang-format on
  for (const CoverCase& c : cases)
    for (uint32_t marked : {100u, 97u, 60u}) check_cover(c, marked);
}

TEST(CoverDifferential, RandomSizes) {
  reseed(8u);
  for (int n = 0; n < 400; ++n)
    check_cover({pick(1, 48), pick(1, 24), pick(1, 96), pick(1, 30)}, n % 2 ? 100 : 90);
}

TEST(CoverDifferential, BadMaskByteAnywhereLeavesOutputUntouched) {
  reseed(9u);
  struct BadCell {
    CoverCase c;
    long at;
  };
  // clang-format off
  const BadCell cases[] = {
      {{37, 11, 64, 23}, 0}, {{37, 11, 64, 23}, 5}, {{37, 11, 64, 23}, 200},
      {{37, 11, 64, 23}, 37 * 11 - 1},
      // Inside the second 16 bytes of a 64-byte block.
      {{8, 8, 16, 16}, 16},
  };
  // clang-format on
  for (const BadCell& bad : cases)
    for (uint8_t value : {uint8_t{2}, uint8_t{255}}) check_cover(bad.c, 100, bad.at, value);
}

}  // namespace
