/*
 * Tests nail_probability_mask, which turns quantised int8 values into a mask byte and a confidence
 * byte each. A value stands for the probability (q - zero_point) * scale; the mask is 1 from 0.5
 * upwards, and the confidence is the probability times 255, truncated. run() places the values in
 * a sealed buffer and writes into an Outputs pair that the tests inspect. Bad arguments must
 * return -1 and a probability outside 0 to 1 must return -2, in both cases with the outputs
 * untouched.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "guarded_buffer.h"
#include "segrun.h"

using nailtest::GuardedBuffer;
using nailtest::kSentinel;

namespace {

// Both buffers have n bytes, so run() can pass the size of mask as the capacity of either.
struct Outputs {
  GuardedBuffer mask, confidence;
  explicit Outputs(size_t n) : mask(n), confidence(n) {}
  bool untouched() const {
    return mask.all_from(0, kSentinel) && confidence.all_from(0, kSentinel);
  }
};

// The values lie in a sealed guarded buffer: reading past them or writing
// into them faults.
int32_t run(const std::vector<int8_t>& q, int32_t zero_point, float scale, Outputs& out) {
  GuardedBuffer input(q.size());
  // An empty vector may return a null data(), which memcpy must not be given even for a length of
  // 0.
  if (!q.empty()) std::memcpy(input.data(), q.data(), q.size());
  input.seal();
  return nail_probability_mask(reinterpret_cast<const int8_t*>(input.data()),
                               static_cast<uint32_t>(q.size()), zero_point, scale, out.mask.data(),
                               out.confidence.data(), static_cast<uint32_t>(out.mask.size()));
}

}  // namespace

// One quantised value with its parameters, and the two bytes it must produce.
struct ValueCase {
  int32_t zero_point;
  float scale;
  int8_t quantised;
  uint8_t mask, confidence;
};

// In the second row d = -1 + 128 = 127, so the probability is 127/256, just under one half: mask
// 0, and 127/256 * 255 = 126.5 is cut to 126. One step higher the probability is exactly 0.5,
// which gives mask 1 and confidence 127.
TEST(ProbabilityMask, MapsWorkedValues) {
  // The neighbour of 0.5 towards 0 tells a threshold of "at least 0.5" from one that rounds first.
  const float below_half = std::nextafter(0.5f, 0.0f);
  // clang-format off
  const ValueCase cases[] = {
      {-128, 1.0f / 256, -128, 0, 0},    {-128, 1.0f / 256, -1, 0, 126},
      {-128, 1.0f / 256, 0, 1, 127},     {-128, 1.0f / 256, 127, 1, 254},
      {-128, 1.0f / 128, 0, 1, 255},     // exactly 1
      {-128, 1.0f / 128, -1, 1, 253},    // 127/128
      {0, below_half, 1, 0, 127},        // largest float under 0.5: mask 0, same byte as 0.5
      {0, 0.5f, 1, 1, 127},              // exactly 0.5
      {37, 0.001f, 37, 0, 0},            // value at the zero point: probability 0
      {-128, static_cast<float>(1.0 / 255), 127, 1, 255},  // rounds to exactly 1
      {-128, static_cast<float>(1.0 / 255), 0, 1, 128},
      {127, FLT_MAX, 127, 0, 0},         // a huge scale is fine where d is 0
      {-128, 2.0f, -128, 0, 0},          // a scale above 1 at the bottom of the range
      {-128, 0x1.92defap-9f, 127, 1, 199},  // no 16-bit multiplier gives every byte
  };
  // clang-format on
  for (const ValueCase& c : cases) {
    Outputs out(1);
    ASSERT_EQ(run({c.quantised}, c.zero_point, c.scale, out), 0)
        << "zp " << c.zero_point << " q " << int(c.quantised);
    EXPECT_EQ(out.mask[0], c.mask) << "zp " << c.zero_point << " q " << int(c.quantised);
    EXPECT_EQ(out.confidence[0], c.confidence)
        << "zp " << c.zero_point << " q " << int(c.quantised);
  }
}

TEST(ProbabilityMask, RejectsWholeArrayForOneValueOutOfRange) {
  struct Case {
    const char* what;
    int32_t zero_point;
    float scale;
    int8_t bad;
  };
  // The second row gives d = 129 and so 129/128, the first step past 1. The last two separate a
  // product that is still finite from one that becomes infinite, as 2 * FLT_MAX does.
  const Case cases[] = {
      {"below the zero point", 0, 1.0f / 256, -1},
      {"just above 1", -128, 1.0f / 128, 1},
      {"huge but finite", 0, FLT_MAX, 1},
      {"overflows to infinity", 0, FLT_MAX, 2},
  };
  for (const Case& c : cases) {
    // Bad values at the start, middle and end show that nothing may be written until the whole
    // array has been checked.
    for (size_t at : {size_t{0}, size_t{500}, size_t{999}}) {
      // The other values sit at the zero point, where d = 0 gives probability 0 under any finite
      // scale, even FLT_MAX. The one bad value is thus the sole reason for the rejection.
      std::vector<int8_t> q(1000, static_cast<int8_t>(c.zero_point));
      q[at] = c.bad;
      Outputs out(q.size());
      EXPECT_EQ(run(q, c.zero_point, c.scale, out), -2) << c.what << " at " << at;
      EXPECT_TRUE(out.untouched()) << c.what << " at " << at;
    }
  }
}

TEST(ProbabilityMask, ChecksArgumentsBeforeReadingInput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    bool null_q, null_mask, null_conf;
    uint32_t count, capacity;
    int32_t zero_point;
    float scale;
    int32_t expected;
  };
  // The scale must be finite and above 0. Negative zero compares equal to 0 and NaN fails each
  // ordered comparison, so a check written as "scale < 0" would let both through. With zero point
  // 0 and scale 0.25 the inputs 0 to 3 reach at most 0.75.
  const Case cases[] = {
      {"valid", false, false, false, 4, 4, 0, 0.25f, 0},
      {"capacity larger", false, false, false, 4, 9, 0, 0.25f, 0},
      {"count 1", false, false, false, 1, 1, 0, 0.25f, 0},
      {"null quantised", true, false, false, 4, 4, 0, 0.25f, -1},
      {"null mask", false, true, false, 4, 4, 0, 0.25f, -1},
      {"null confidence", false, false, true, 4, 4, 0, 0.25f, -1},
      {"count 0", false, false, false, 0, 4, 0, 0.25f, -1},
      {"count above capacity", false, false, false, 4, 3, 0, 0.25f, -1},
      {"count 16777217", false, false, false, NAIL_GRID_MAX_PIXELS + 1, NAIL_GRID_MAX_PIXELS + 1, 0,
       0.25f, -1},
      {"scale 0", false, false, false, 4, 4, 0, 0.0f, -1},
      {"scale -0", false, false, false, 4, 4, 0, -0.0f, -1},
      {"scale -1", false, false, false, 4, 4, 0, -1.0f, -1},
      {"scale infinite", false, false, false, 4, 4, 0, inf, -1},
      {"scale -infinite", false, false, false, 4, 4, 0, -inf, -1},
      {"scale NaN", false, false, false, 4, 4, 0, nan, -1},
      {"zero point -128", false, false, false, 4, 4, -128, 1.0f / 512, 0},
      {"zero point 127", false, false, false, 4, 4, 127, 0.25f, 0},
      {"zero point -129", false, false, false, 4, 4, -129, 0.25f, -1},
      {"zero point 128", false, false, false, 4, 4, 128, 0.25f, -1},
  };
  for (const Case& c : cases) {
    // The input holds the values 0 to 3 above the zero point (clamped into
    // int8), all in range; it is only as long as the case needs when valid.
    std::vector<int8_t> q(c.expected == 0 ? c.count : 4);
    for (size_t i = 0; i < q.size(); ++i) {
      const int32_t v = c.zero_point + static_cast<int32_t>(i);
      q[i] = static_cast<int8_t>(v > 127 ? 127 : (v < -128 ? -128 : v));
    }
    // The buffers are capped at 16 bytes so that the 16777217 case needs no large allocation. The
    // call still receives the uncapped capacity, which works because that case must be rejected
    // before any write.
    Outputs out(c.capacity <= 16 ? c.capacity : 16);
    const int32_t got =
        nail_probability_mask(c.null_q ? nullptr : q.data(), c.count, c.zero_point, c.scale,
                              c.null_mask ? nullptr : out.mask.data(),
                              c.null_conf ? nullptr : out.confidence.data(), c.capacity);
    EXPECT_EQ(got, c.expected) << c.what;
    if (got != 0) {
      EXPECT_TRUE(out.untouched()) << c.what;
      continue;
    }
    // Writing must stop at count, not at capacity: with count 4 and capacity 9, the last 5 bytes
    // keep the sentinel.
    EXPECT_TRUE(out.mask.all_from(c.count, kSentinel)) << c.what;
    EXPECT_TRUE(out.confidence.all_from(c.count, kSentinel)) << c.what;
  }
}

TEST(ProbabilityMask, AcceptsTheLargestCount) {
  const uint32_t n = NAIL_GRID_MAX_PIXELS;
  std::vector<int8_t> q(n, 0);
  // The last value differs from the rest, so its result shows that the run reaches the end of the
  // array: (64 + 128) / 256 = 0.75, against 0.5 elsewhere.
  q[n - 1] = 64;
  Outputs out(n);
  ASSERT_EQ(run(q, -128, 1.0f / 256, out), 0);
  EXPECT_EQ(out.mask[0], 1);
  EXPECT_EQ(out.confidence[0], 127);
  EXPECT_EQ(out.mask[n - 1], 1);
  EXPECT_EQ(out.confidence[n - 1], 191);  // 0.75 * 255 = 191.25, truncated
}
