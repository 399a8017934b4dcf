/*
 * Tests nail_mask_to_camera, which spreads a binary mask and its confidence bytes over a camera
 * grid of another size. map() copies the inputs into sealed buffers and makes the call, while
 * Camera owns the two output buffers that the tests compare byte by byte. Expected results come
 * from a worked table and from cover_by_definition, a slow recomputation run on random grids. The
 * tests also pin the return codes (0 for success, -1 for bad arguments, -2 for a mask value other
 * than 0 or 1) and require both outputs to stay at kSentinel after a failure.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "guarded_buffer.h"
#include "segrun.h"

using nailtest::GuardedBuffer;
using nailtest::kSentinel;

namespace {

using Bytes = std::vector<uint8_t>;

// Both outputs get the same capacity, so mask.size() can stand for either in a call. The tests
// rely on a new Camera holding kSentinel throughout: a changed byte then shows that the call wrote
// there.
struct Camera {
  GuardedBuffer mask, confidence;
  explicit Camera(size_t capacity) : mask(capacity), confidence(capacity) {}
  bool untouched() const {
    return mask.all_from(0, kSentinel) && confidence.all_from(0, kSentinel);
  }
  // n must not exceed the capacity. Only the first n bytes are copied, so a test with a larger
  // buffer has to check the tail separately.
  Bytes mask_bytes(size_t n) const { return {mask.data(), mask.data() + n}; }
  Bytes confidence_bytes(size_t n) const { return {confidence.data(), confidence.data() + n}; }
};

// The source lies in sealed guarded buffers: reading past it or writing into
// it faults.
int32_t map(const Bytes& mask, const Bytes& confidence, uint32_t mw, uint32_t mh, Camera& cam,
            uint32_t cw, uint32_t ch) {
  // confidence must be as long as mask, because a single count, taken from mask, is passed for
  // both. The copies are filled before seal(), since a write after it faults.
  GuardedBuffer source_mask(mask.size()), source_confidence(confidence.size());
  source_mask.assign(mask);
  source_confidence.assign(confidence);
  source_mask.seal();
  source_confidence.seal();
  return nail_mask_to_camera(source_mask.data(), source_confidence.data(),
                             static_cast<uint32_t>(mask.size()), mw, mh, cam.mask.data(),
                             cam.confidence.data(), static_cast<uint32_t>(cam.mask.size()), cw, ch);
}

// n cells of `value`, but cell `at` set to `other`.
Bytes all_but(size_t n, uint8_t value, size_t at, uint8_t other) {
  Bytes bytes(n, value);
  bytes[at] = other;
  return bytes;
}

// Cells that camera pixel x's footprint [x*m/c, (x+1)*m/c] overlaps by a
// positive length along one axis, decided by cross-multiplication: cell k
// spans [k, k+1], so the overlap is positive when
// max(x*m, k*c) < min((x+1)*m, (k+1)*c).
bool overlaps(uint64_t x, uint64_t k, uint64_t m, uint64_t c) {
  // Both intervals are scaled by c to stay in integers. With m = 2 and c = 4, pixel 1 spans 2..4
  // and cell 1 spans 4..8, so lo = hi = 4: they only touch, and the strict comparison leaves the
  // cell out.
  const uint64_t lo = std::max(x * m, k * c);
  const uint64_t hi = std::min((x + 1) * m, (k + 1) * c);
  return lo < hi;
}

// The cover rule straight from its definition: every cell under the
// footprint must be marked, and the pixel takes the lowest of their
// confidences.
void cover_by_definition(const Bytes& mask, const Bytes& conf, uint32_t mw, uint32_t mh,
                         uint32_t cw, uint32_t ch, Bytes& out_mask, Bytes& out_conf) {
  out_mask.assign(size_t{cw} * ch, 0);
  out_conf.assign(size_t{cw} * ch, 0);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      // all and low start at the values that change nothing when combined with the first cell:
      // true for the "and", 255 for the minimum.
      bool all = true, any = false;
      uint8_t low = 255;
      for (uint32_t r = 0; r < mh; ++r) {
        if (!overlaps(y, r, mh, ch)) continue;
        for (uint32_t c = 0; c < mw; ++c) {
          if (!overlaps(x, c, mw, cw)) continue;
          any = true;
          all = all && mask[size_t{r} * mw + c] == 1;
          low = std::min(low, conf[size_t{r} * mw + c]);
        }
      }
      // An empty footprint would leave all true and low at 255 and so pass for a marked pixel of
      // full confidence. This check exposes a mistake in overlaps() that would cause it.
      EXPECT_TRUE(any) << "empty footprint";
      out_mask[size_t{y} * cw + x] = all ? 1 : 0;
      // One unmarked cell clears the confidence as well as the mask, even though low has already
      // taken in the confidences of the marked cells.
      out_conf[size_t{y} * cw + x] = all ? low : 0;
    }
}

}  // namespace

// Grids are stored row by row, mw or cw bytes to a row. The confidence list needs mw * mh entries
// like the mask, and both expected lists need cw * ch.
struct CoverCase {
  const char* what;
  uint32_t mw, mh;
  Bytes mask, confidence;
  uint32_t cw, ch;
  Bytes camera_mask, camera_confidence;
};

// In the 2x2 onto 3x3 case the top middle pixel spans 2/3 to 4/3 across, so it meets cells 0 and 1
// of the first row and takes min(200, 100) = 100. The centre pixel meets all four cells, one of
// them unmarked, and becomes 0 with confidence 0.
TEST(MaskToCamera, MapsWorkedExamples) {
  // clang-format off
  const CoverCase cases[] = {
      {"2x2 onto 3x3", 2, 2, {1, 1, 1, 0}, {200, 100, 50, 30}, 3, 3,
       {1, 1, 1, 1, 0, 0, 1, 0, 0}, {200, 100, 100, 50, 0, 0, 50, 0, 0}},
      {"one row of 2 onto 4", 2, 1, {1, 0}, {200, 100}, 4, 1, {1, 1, 0, 0}, {200, 200, 0, 0}},
      {"one row of 3 onto 2", 3, 1, {1, 1, 1}, {10, 20, 30}, 2, 1, {1, 1}, {10, 20}},
      {"equal sizes", 2, 2, {1, 0, 1, 1}, {200, 100, 50, 30}, 2, 2, {1, 0, 1, 1}, {200, 0, 50, 30}},
      {"marked with lowest confidence 0", 2, 1, {1, 1}, {0, 9}, 1, 1, {1}, {0}},
      {"one cell unmarked under a 1x1 camera", 3, 1, {1, 0, 1}, {9, 9, 9}, 1, 1, {0}, {0}},
      {"column of 2 onto 4", 1, 2, {1, 0}, {7, 8}, 1, 4, {1, 1, 0, 0}, {7, 7, 0, 0}},
      // Whole reductions by 15 and 31: the second pixel's block starts at
      // the one unmarked cell.
      {"30 cells onto 2", 30, 1, all_but(30, 1, 15, 0), Bytes(30, 200), 2, 1, {1, 0}, {200, 0}},
      {"62 cells onto 2", 62, 1, all_but(62, 1, 31, 0), Bytes(62, 200), 2, 1, {1, 0}, {200, 0}},
  };
  // clang-format on
  for (const CoverCase& c : cases) {
    const size_t n = size_t{c.cw} * c.ch;
    Camera cam(n + 5);  // larger capacity: the tail stays untouched
    ASSERT_EQ(map(c.mask, c.confidence, c.mw, c.mh, cam, c.cw, c.ch), 0) << c.what;
    EXPECT_EQ(cam.mask_bytes(n), c.camera_mask) << c.what;
    EXPECT_EQ(cam.confidence_bytes(n), c.camera_confidence) << c.what;
    EXPECT_TRUE(cam.mask.all_from(n, kSentinel) && cam.confidence.all_from(n, kSentinel)) << c.what;
  }
}

TEST(MaskToCamera, IntegerFormulasMatchTheFootprintDefinition) {
  // The fixed seed makes a failure repeat on the next run with the same standard library. Adding
  // or reordering draws changes the grids of the rounds that follow.
  std::mt19937 rng(20261220);
  auto side = [&](uint32_t max) { return std::uniform_int_distribution<uint32_t>(1, max)(rng); };
  for (int round = 0; round < 300; ++round) {
    // Mostly small grids, each axis independently enlarged or reduced.
    const uint32_t mw = side(round % 10 == 0 ? 97 : 17), mh = side(round % 7 == 0 ? 61 : 13);
    const uint32_t cw = side(round % 3 == 0 ? 101 : 19), ch = side(round % 5 == 0 ? 67 : 23);
    Bytes mask(size_t{mw} * mh), conf(mask.size());
    // A wide footprint is marked only if each of its cells is, so low densities would give almost
    // nothing but zeros when reducing. Density 100 marks the whole mask.
    const uint32_t density = std::uniform_int_distribution<uint32_t>(60, 100)(rng);
    for (size_t i = 0; i < mask.size(); ++i) {
      mask[i] = std::uniform_int_distribution<uint32_t>(1, 100)(rng) <= density ? 1 : 0;
      // Unmarked cells get random confidences too, so a result that let one leak into an unmarked
      // pixel would differ from the definition.
      conf[i] = static_cast<uint8_t>(rng());
    }
    Bytes want_mask, want_conf;
    cover_by_definition(mask, conf, mw, mh, cw, ch, want_mask, want_conf);
    // The capacity is exactly the camera grid here, so bytes() compares the whole buffer with no
    // tail to skip.
    Camera cam(size_t{cw} * ch);
    ASSERT_EQ(map(mask, conf, mw, mh, cam, cw, ch), 0);
    ASSERT_EQ(cam.mask.bytes(), want_mask) << mw << "x" << mh << " onto " << cw << "x" << ch;
    ASSERT_EQ(cam.confidence.bytes(), want_conf) << mw << "x" << mh << " onto " << cw << "x" << ch;
  }
}

// With the bad value in the last cell, 11 of 4 x 3, the outputs must still be untouched, so an
// implementation has to examine the whole mask before its first write.
TEST(MaskToCamera, RejectsNonBinaryMaskWithoutWriting) {
  for (uint8_t bad : {uint8_t{2}, uint8_t{255}}) {
    for (size_t at : {size_t{0}, size_t{11}}) {  // first and last cell
      Bytes mask(12, 1), conf(12, 200);
      mask[at] = bad;
      Camera cam(8 * 6);
      EXPECT_EQ(map(mask, conf, 4, 3, cam, 8, 6), -2) << int(bad) << " at " << at;
      EXPECT_TRUE(cam.untouched());
    }
  }
}

TEST(MaskToCamera, ChecksArgumentsWithoutReadingOrWriting) {
  struct Case {
    const char* what;
    int null_which;  // 0 none, 1..4: mask, confidence, camera mask, camera confidence
    uint32_t mw, mh;
    // Added to mw * mh to give the count passed in; capacity_delta does the same for cw * ch. The
    // count must match exactly, while the capacity may be larger.
    int64_t count_delta;
    uint32_t cw, ch;
    int64_t capacity_delta;
    int32_t expected;
  };
  // The rows that exceed a side limit use 1 for the other side and keep count and capacity matched
  // to the grid, so the side is the one thing wrong and the buffers stay small.
  const Case cases[] = {
      {"valid", 0, 3, 2, 0, 5, 4, 0, 0},
      {"capacity larger", 0, 3, 2, 0, 5, 4, 7, 0},
      {"null mask", 1, 3, 2, 0, 5, 4, 0, -1},
      {"null confidence", 2, 3, 2, 0, 5, 4, 0, -1},
      {"null camera mask", 3, 3, 2, 0, 5, 4, 0, -1},
      {"null camera confidence", 4, 3, 2, 0, 5, 4, 0, -1},
      {"mask width 0", 0, 0, 2, 0, 5, 4, 0, -1},
      {"mask width 4097", 0, NAIL_GRID_MAX_SIDE + 1, 1, 0, 5, 4, 0, -1},
      {"mask height 0", 0, 3, 0, 0, 5, 4, 0, -1},
      {"mask height 4097", 0, 1, NAIL_GRID_MAX_SIDE + 1, 0, 5, 4, 0, -1},
      {"mask 4096 x 1", 0, NAIL_GRID_MAX_SIDE, 1, 0, 5, 4, 0, 0},
      {"mask 1 x 4096", 0, 1, NAIL_GRID_MAX_SIDE, 0, 5, 4, 0, 0},
      {"camera width 0", 0, 3, 2, 0, 0, 4, 0, -1},
      {"camera width 4097", 0, 3, 2, 0, NAIL_GRID_MAX_SIDE + 1, 1, 0, -1},
      {"camera height 0", 0, 3, 2, 0, 5, 0, 0, -1},
      {"camera height 4097", 0, 3, 2, 0, 1, NAIL_GRID_MAX_SIDE + 1, 0, -1},
      {"camera 4096 x 1", 0, 3, 2, 0, NAIL_GRID_MAX_SIDE, 1, 0, 0},
      {"camera 1 x 4096", 0, 3, 2, 0, 1, NAIL_GRID_MAX_SIDE, 0, 0},
      {"count one more", 0, 3, 2, 1, 5, 4, 0, -1},
      {"count one less", 0, 3, 2, -1, 5, 4, 0, -1},
      {"capacity one less", 0, 3, 2, 0, 5, 4, -1, -1},
  };
  for (const Case& c : cases) {
    // The sum is formed in 64 bits so that a delta of -1 is applied as a signed number before the
    // narrowing.
    const uint32_t count = static_cast<uint32_t>(int64_t{c.mw} * c.mh + c.count_delta);
    const uint32_t capacity = static_cast<uint32_t>(int64_t{c.cw} * c.ch + c.capacity_delta);
    // Source buffers as long as the smaller of count and the grid, so that a
    // read past either faults.
    const size_t source = std::max<size_t>(1, std::min<size_t>(count, size_t{c.mw} * c.mh));
    // With each cell marked and each confidence 77, a successful call must give 1 and 77 in each
    // pixel whatever the two grid sizes, so no table of results is needed.
    GuardedBuffer mask(source, 1), conf(source, 77);
    mask.seal();
    conf.seal();
    Camera cam(std::max<size_t>(1, capacity));
    const int32_t got = nail_mask_to_camera(
        c.null_which == 1 ? nullptr : mask.data(), c.null_which == 2 ? nullptr : conf.data(), count,
        c.mw, c.mh, c.null_which == 3 ? nullptr : cam.mask.data(),
        c.null_which == 4 ? nullptr : cam.confidence.data(), capacity, c.cw, c.ch);
    EXPECT_EQ(got, c.expected) << c.what;
    if (got != 0) {
      EXPECT_TRUE(cam.untouched()) << c.what;
      continue;
    }
    const size_t n = size_t{c.cw} * c.ch;
    EXPECT_EQ(cam.mask_bytes(n), Bytes(n, 1)) << c.what;
    EXPECT_EQ(cam.confidence_bytes(n), Bytes(n, 77)) << c.what;
    EXPECT_TRUE(cam.mask.all_from(n, kSentinel) && cam.confidence.all_from(n, kSentinel)) << c.what;
  }
}

// The braces around marked and 123 build one-element vectors, not vectors of that size. The single
// cell lies under each camera pixel, so the confidence is 123 throughout when it is marked and 0
// throughout when it is not.
TEST(MaskToCamera, SpreadsOneCellOverTheLargestCamera) {
  for (uint8_t marked : {uint8_t{0}, uint8_t{1}}) {
    const size_t n = size_t{NAIL_GRID_MAX_SIDE} * NAIL_GRID_MAX_SIDE;
    Camera cam(n);
    ASSERT_EQ(map({marked}, {123}, 1, 1, cam, NAIL_GRID_MAX_SIDE, NAIL_GRID_MAX_SIDE), 0);
    EXPECT_TRUE(cam.mask.all_from(0, marked));
    EXPECT_TRUE(cam.confidence.all_from(0, marked ? 123 : 0));
  }
}
