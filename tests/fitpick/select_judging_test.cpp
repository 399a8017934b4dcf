// Verdicts and selection of nail_select_109 on small hand-made scenes: the
// border rule, the exact extent of the square, the mask and confidence
// tests, the selection bit layout and the verdict cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "selection_scene.h"

using nailtest::no_selection;
using nailtest::run_select;
using nailtest::Scene;
using nailtest::selection_of;

namespace {

constexpr uint8_t kUnjudged = 0, kFits = 1, kDoesNotFit = 2;

// A scene whose 109 groups all hold the single point (x, y).
Scene single_point(Scene s, uint32_t x, uint32_t y) {
  s.add_point(x, y);
  s.every_group({0});
  return s;
}

std::vector<uint8_t> all_groups() {
  std::vector<uint8_t> bytes(nailtest::kSelectionSize, 0xFF);
  bytes[13] = 0x1F;
  return bytes;
}

TEST(SelectJudging, EveryGroupFitsSetsAll109BitsAndNoMore) {
  Scene s = Scene::full(20, 12);
  s.margin = 2;
  std::vector<std::vector<uint32_t>> groups;
  for (uint32_t i = 0; i < nailtest::kGroups; ++i) {
    const uint32_t a = s.add_point(2 + i % 16, 2 + i % 8);
    const uint32_t b = s.add_point(2 + (i * 5) % 16, 2 + (i * 3) % 8);
    groups.push_back({a, b});
  }
  s.set_groups(groups);
  const auto out = run_select(s);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.selection, all_groups());
  EXPECT_EQ(out.state, std::vector<uint8_t>(s.point_count(), kFits));
}

// Border rule: the square may touch the image's edge but not cross it.
struct BorderCase {
  uint32_t margin;
  bool along_x;       // false: along y
  bool from_far_end;  // position counted from width - 1 (or height - 1)
  uint32_t distance;  // of the point from that edge
  bool fits;
};

void PrintTo(const BorderCase& c, std::ostream* os) {
  *os << "margin " << c.margin << (c.along_x ? " x " : " y ") << (c.from_far_end ? "far " : "near ")
      << c.distance;
}

class Border : public ::testing::TestWithParam<BorderCase> {};

TEST_P(Border, SquareMayTouchTheEdge) {
  const BorderCase& c = GetParam();
  // Width and height differ, so that a swapped axis shows.
  const uint32_t width = 2 * c.margin + 9, height = 2 * c.margin + 4;
  Scene s = Scene::full(width, height);
  s.margin = c.margin;
  const uint32_t side = c.along_x ? width : height;
  const uint32_t pos = c.from_far_end ? side - 1 - c.distance : c.distance;
  const uint32_t x = c.along_x ? pos : width / 2;
  const uint32_t y = c.along_x ? height / 2 : pos;
  s = single_point(s, x, y);
  const auto out = run_select(s);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.state[0], c.fits ? kFits : kDoesNotFit);
  EXPECT_EQ(out.selection, c.fits ? all_groups() : no_selection());
}

std::vector<BorderCase> border_cases() {
  std::vector<BorderCase> cases;
  for (uint32_t margin : {1u, 3u, 8u})
    for (bool along_x : {true, false})
      for (bool far : {false, true}) {
        cases.push_back({margin, along_x, far, margin, true});
        cases.push_back({margin, along_x, far, margin - 1, false});
        if (margin > 1) cases.push_back({margin, along_x, far, 0, false});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Border, ::testing::ValuesIn(border_cases()),
                         [](const ::testing::TestParamInfo<BorderCase>& info) {
                           const BorderCase& c = info.param;
                           return "Margin" + std::to_string(c.margin) + (c.along_x ? "X" : "Y") +
                                  (c.from_far_end ? "Far" : "Near") + std::to_string(c.distance);
                         });

// One bad pixel at every offset up to margin + 1 around the point: only those
// inside the square may spoil it. Catches a square too small, too large, or
// stepped with the wrong row length.
TEST(SelectJudging, OnlyPixelsInsideTheSquareCount) {
  for (uint32_t margin = NAIL_MARGIN_MIN; margin <= NAIL_MARGIN_MAX; ++margin) {
    const uint32_t width = 2 * margin + 7, height = 2 * margin + 5;
    const uint32_t cx = margin + 2, cy = margin + 2;
    for (int32_t dy = -int32_t(margin) - 1; dy <= int32_t(margin) + 1; ++dy)
      for (int32_t dx = -int32_t(margin) - 1; dx <= int32_t(margin) + 1; ++dx) {
        Scene s = Scene::full(width, height);
        s.margin = margin;
        s.set(cx + dx, cy + dy, 0, 255);
        s = single_point(s, cx, cy);
        const bool inside = std::abs(dx) <= int32_t(margin) && std::abs(dy) <= int32_t(margin);
        const auto out = run_select(s);
        ASSERT_EQ(out.code, 0);
        ASSERT_EQ(out.state[0], inside ? kDoesNotFit : kFits)
            << "margin " << margin << " offset " << dx << "," << dy;
      }
  }
}

// A square wholly at the threshold fits; one pixel just below it, in the
// first or last row at any column, spoils it. For every margin, so that every
// place a row's pixels can take in the scan (several at once, or the row's
// last ones on their own) meets both a low confidence and an exact one,
// beside neighbours at the threshold and at 255.
TEST(SelectJudging, ConfidenceJustBelowThresholdAnywhereInTheSquare) {
  for (uint32_t margin = NAIL_MARGIN_MIN; margin <= NAIL_MARGIN_MAX; ++margin)
    for (uint32_t threshold : {1u, 2u, 127u, 128u, 129u, 200u, 255u})
      for (uint8_t background : {uint8_t(threshold), uint8_t(255)}) {
        const uint32_t side = 2 * margin + 1, c = margin + 1;
        Scene base = Scene::full(side + 2, side + 2);
        base.margin = margin;
        base.threshold = threshold;
        for (uint8_t& b : base.confidence) b = background;
        {
          const auto out = run_select(single_point(base, c, c));
          ASSERT_EQ(out.code, 0);
          ASSERT_EQ(out.state[0], kFits) << "margin " << margin << " threshold " << threshold;
        }
        for (uint32_t y : {c - margin, c + margin})
          for (uint32_t x = c - margin; x <= c + margin; ++x) {
            Scene s = base;
            s.set(x, y, 1, uint8_t(threshold - 1));
            const auto out = run_select(single_point(s, c, c));
            ASSERT_EQ(out.code, 0);
            ASSERT_EQ(out.state[0], kDoesNotFit)
                << "margin " << margin << " threshold " << threshold << " background "
                << int(background) << " at " << x << "," << y;
          }
      }
}

TEST(SelectJudging, Margin8On17x17FitsOnlyTheCentre) {
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 17; ++x) {
      Scene s = single_point(Scene::full(17, 17), x, y);
      s.margin = 8;
      const auto out = run_select(s);
      ASSERT_EQ(out.code, 0);
      const bool centre = x == 8 && y == 8;
      ASSERT_EQ(out.state[0], centre ? kFits : kDoesNotFit) << x << "," << y;
      ASSERT_EQ(out.selection, centre ? all_groups() : no_selection());
    }
}

TEST(SelectJudging, ImageSmallerThanTheSquareFitsNothing) {
  for (auto [width, height] : {std::pair{16u, 17u}, {17u, 16u}, {1u, 1u}, {16u, 40u}})
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        Scene s = single_point(Scene::full(width, height), x, y);
        s.margin = 8;
        const auto out = run_select(s);
        ASSERT_EQ(out.code, 0);
        ASSERT_EQ(out.state[0], kDoesNotFit);
        ASSERT_EQ(out.selection, no_selection());
      }
}

// A single pixel inside the square with the given mask byte and confidence;
// every other pixel is a nail pixel at 255.
struct PixelCase {
  uint32_t threshold;
  uint8_t mask;
  uint8_t confidence;
  bool fits;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
  *os << "threshold " << c.threshold << " mask " << int(c.mask) << " confidence "
      << int(c.confidence);
}

class PixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelTest, MaskExactlyOneAndConfidenceAtThreshold) {
  const PixelCase& c = GetParam();
  for (auto [dx, dy] : {std::pair{-2, -2}, {0, 0}, {2, 1}, {2, 2}}) {
    Scene s = Scene::full(9, 8);
    s.margin = 2;
    s.threshold = c.threshold;
    s.set(uint32_t(4 + dx), uint32_t(4 + dy), c.mask, c.confidence);
    s = single_point(s, 4, 4);
    const auto out = run_select(s);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.state[0], c.fits ? kFits : kDoesNotFit) << dx << "," << dy;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PixelTest,
                         ::testing::Values(PixelCase{255, 1, 255, true},
                                           PixelCase{255, 1, 254, false}, PixelCase{1, 1, 0, false},
                                           PixelCase{1, 1, 1, true}, PixelCase{128, 1, 127, false},
                                           PixelCase{128, 1, 128, true},
                                           PixelCase{1, 0, 255, false}, PixelCase{1, 2, 255, false},
                                           PixelCase{1, 255, 255, false},
                                           PixelCase{1, 3, 255, false}),
                         [](const ::testing::TestParamInfo<PixelCase>& info) {
                           const PixelCase& c = info.param;
                           return "Threshold" + std::to_string(c.threshold) + "Mask" +
                                  std::to_string(c.mask) + "Confidence" +
                                  std::to_string(c.confidence);
                         });

// Fitting point F and non-fitting point N, on one 9 x 9 image.
struct TwoPoints {
  Scene scene = Scene::full(9, 9);
  uint32_t fits, misses;
  TwoPoints() {
    scene.set(6, 6, 0, 0);
    fits = scene.add_point(2, 2);
    misses = scene.add_point(6, 6);
  }
};

TEST(SelectJudging, SelectionBitLayout) {
  TwoPoints t;
  std::vector<std::vector<uint32_t>> groups(nailtest::kGroups, {t.misses});
  for (uint32_t g : {0u, 8u, 13u, 108u}) groups[g] = {t.fits};
  t.scene.set_groups(groups);
  const auto out = run_select(t.scene);
  ASSERT_EQ(out.code, 0);
  std::vector<uint8_t> want(nailtest::kSelectionSize, 0);
  want[0] = 0x01;
  want[1] = 0x21;
  want[13] = 0x10;
  EXPECT_EQ(out.selection, want);
  EXPECT_EQ(out.selection, selection_of({0, 8, 13, 108}));
}

TEST(SelectJudging, EachGroupBitIsItsOwn) {
  for (uint32_t chosen = 0; chosen < nailtest::kGroups; ++chosen) {
    TwoPoints t;
    std::vector<std::vector<uint32_t>> groups(nailtest::kGroups, {t.misses});
    groups[chosen] = {t.fits};
    t.scene.set_groups(groups);
    const auto out = run_select(t.scene);
    ASSERT_EQ(out.code, 0);
    ASSERT_EQ(out.selection, selection_of({chosen})) << "group " << chosen;
  }
}

// A group ends at its first non-fitting member, so a point listed only after
// one is never judged.
TEST(SelectJudging, PointsBehindAMissKeepVerdictZero) {
  TwoPoints t;
  t.scene.every_group({t.misses, t.fits});
  const auto out = run_select(t.scene);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.selection, no_selection());
  EXPECT_EQ(out.state[t.misses], kDoesNotFit);
  EXPECT_EQ(out.state[t.fits], kUnjudged);
}

TEST(SelectJudging, PointsInNoGroupKeepVerdictZero) {
  TwoPoints t;
  t.scene.add_point(4, 4);  // in no group
  t.scene.every_group({t.fits});
  const auto out = run_select(t.scene);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.selection, all_groups());
  EXPECT_EQ(out.state, (std::vector<uint8_t>{kFits, kUnjudged, kUnjudged}));
}

// point_state is cleared before judging: whatever the caller left in it,
// even a stale "fits", is not taken as a verdict.
TEST(SelectJudging, VerdictsLeftInPointStateAreIgnored) {
  TwoPoints t;
  t.scene.every_group({t.misses, t.fits});
  for (uint8_t stale : {kFits, kDoesNotFit, uint8_t{0xA5}}) {
    const auto out = run_select(t.scene, stale);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.selection, no_selection());
    EXPECT_EQ(out.state, (std::vector<uint8_t>{kUnjudged, kDoesNotFit})) << int(stale);
  }
}

// A point listed twice in a group, or in many groups, keeps one verdict and
// every encounter honours it.
TEST(SelectJudging, RepeatedPointsKeepTheirVerdict) {
  TwoPoints t;
  std::vector<std::vector<uint32_t>> groups(nailtest::kGroups);
  for (uint32_t g = 0; g < nailtest::kGroups; ++g) {
    switch (g % 3) {
      case 0: groups[g] = {t.fits, t.fits, t.fits}; break;
      case 1: groups[g] = {t.fits, t.misses, t.fits}; break;
      default: groups[g] = {t.misses, t.misses}; break;
    }
  }
  t.scene.set_groups(groups);
  const auto out = run_select(t.scene);
  ASSERT_EQ(out.code, 0);
  std::vector<uint32_t> want;
  for (uint32_t g = 0; g < nailtest::kGroups; g += 3) want.push_back(g);
  EXPECT_EQ(out.selection, selection_of(want));
  EXPECT_EQ(out.state, (std::vector<uint8_t>{kFits, kDoesNotFit}));
}

TEST(SelectJudging, NoGroupQualifyingIsSuccess) {
  TwoPoints t;
  t.scene.every_group({t.misses});
  const auto out = run_select(t.scene);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.selection, no_selection());
}

}  // namespace
