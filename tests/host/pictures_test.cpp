// nailscope's pictures: the confidence colour map and the overlay with its
// legend strip, on a small frame whose verdicts are set by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "fitpick.h"
#include "overlay.h"

namespace {

using nailscope::GroupTable;
using Pixel = std::array<uint8_t, 3>;

Pixel at(const std::vector<uint8_t>& picture, uint32_t width, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * width + x) * 3;
  return {picture[i], picture[i + 1], picture[i + 2]};
}

uint32_t distance(Pixel a, Pixel b) {
  uint32_t d = 0;
  for (int c = 0; c < 3; ++c) d += static_cast<uint32_t>(std::abs(a[c] - b[c]));
  return d;
}

TEST(ConfidenceColours, ZeroAloneIsBlackAndTheRangeIsSpread) {
  std::vector<uint8_t> values(256);
  for (uint32_t v = 0; v < 256; ++v) values[v] = static_cast<uint8_t>(v);
  std::vector<uint8_t> picture;
  nailscope::colour_confidence(values.data(), values.size(), &picture);
  ASSERT_EQ(picture.size(), 256u * 3);
  EXPECT_EQ(at(picture, 256, 0, 0), (Pixel{0, 0, 0}));
  for (uint32_t v = 1; v < 256; ++v) {
    // Never as dark as 0, so a low confidence is not mistaken for none.
    EXPECT_GE(distance(at(picture, 256, v, 0), Pixel{0, 0, 0}), 100u) << "value " << v;
  }
  // One half (127) and certainty (255) are far apart, unlike two greys.
  EXPECT_GE(distance(at(picture, 256, 127, 0), at(picture, 256, 255, 0)), 300u);
  EXPECT_GE(distance(at(picture, 256, 127, 0), at(picture, 256, 191, 0)), 150u);
  // A smooth ramp: neighbouring values stay close.
  for (uint32_t v = 2; v < 256; ++v)
    EXPECT_LE(distance(at(picture, 256, v - 1, 0), at(picture, 256, v, 0)), 20u) << "value " << v;
}

// 109 groups: group 0 is point 0 (fits, selected), group 1 is point 3
// (fits) and point 1 (does not fit), groups 2..108 are point 2 (not judged).
struct Scene {
  static constexpr uint32_t kWidth = 64, kHeight = 48;
  GroupTable table;
  std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t{kWidth} * kHeight * 3, 100);
  std::vector<uint8_t> mask = std::vector<uint8_t>(size_t{kWidth} * kHeight, 0);
  std::vector<uint8_t> point_state = {1, 2, 0, 1};
  uint8_t selection[NAIL_SELECTION_BYTES] = {0x01};

  Scene() {
    table.point_pixels = {10 * kWidth + 10, 10 * kWidth + 30, 30 * kWidth + 50, 30 * kWidth + 10};
    table.group_members = {0, 3, 1};
    table.group_offsets = {0, 1};
    for (uint32_t g = 2; g <= NAIL_GROUP_COUNT; ++g) {  // the start of group g; entry 109 the end
      table.group_offsets.push_back(static_cast<uint32_t>(table.group_members.size()));
      if (g < NAIL_GROUP_COUNT) table.group_members.push_back(2);
    }
    mask[40 * kWidth + 5] = 1;
  }
};

TEST(Overlay, DrawsVerdictsTintAndALegendOfTheirColours) {
  Scene s;
  const nailscope::OverlayInput input = {
      s.rgb.data(), s.mask.data(),        Scene::kWidth, Scene::kHeight,
      &s.table,     s.point_state.data(), s.selection,   2};
  std::vector<uint8_t> picture;
  nailscope::draw_overlay(input, &picture);
  const uint32_t legend = nailscope::legend_height(Scene::kWidth);
  ASSERT_GT(legend, 0u);
  ASSERT_EQ(picture.size(), size_t{Scene::kWidth} * (Scene::kHeight + legend) * 3);

  const Pixel frame = {100, 100, 100};
  const Pixel selected = at(picture, Scene::kWidth, 10, 10);
  const Pixel fits = at(picture, Scene::kWidth, 10, 30);      // in the group that is not selected
  const Pixel rejected = at(picture, Scene::kWidth, 31, 10);  // beside its cross
  const Pixel unjudged = at(picture, Scene::kWidth, 50, 30);
  const Pixel tinted = at(picture, Scene::kWidth, 5, 40);
  const Pixel outline = at(picture, Scene::kWidth, 13, 13);  // the selected square's dark frame
  EXPECT_EQ(at(picture, Scene::kWidth, 20, 40), frame);      // background untouched
  EXPECT_EQ(at(picture, Scene::kWidth, 12, 12), selected);   // the whole 5 x 5 square
  EXPECT_EQ(at(picture, Scene::kWidth, 8, 32), fits);
  const std::set<Pixel> shown = {frame, selected, fits, rejected, unjudged, tinted, outline};
  EXPECT_EQ(shown.size(), 7u)
      << "the verdicts, the tint, the frame and the outline must all differ";
  EXPECT_GT(selected[1], selected[0]);  // green
  EXPECT_GT(rejected[0], rejected[1]);  // red
  // The point that does not fit is crossed out corner to corner; the points
  // that fit are not.
  for (const int d : {-2, -1, 0, 1, 2}) {
    EXPECT_EQ(at(picture, Scene::kWidth, 30 + d, 10 + d), outline) << d;
    EXPECT_EQ(at(picture, Scene::kWidth, 30 + d, 10 - d), outline) << d;
    EXPECT_EQ(at(picture, Scene::kWidth, 10 + d, 30 + d), fits) << d;
  }
  EXPECT_EQ(at(picture, Scene::kWidth, 30, 12), rejected);

  // The legend strip shows the four verdict colours, and a tint swatch.
  std::set<Pixel> strip;
  for (uint32_t y = Scene::kHeight; y < Scene::kHeight + legend; ++y)
    for (uint32_t x = 0; x < Scene::kWidth; ++x) strip.insert(at(picture, Scene::kWidth, x, y));
  EXPECT_EQ(strip.count(selected), 1u);
  EXPECT_EQ(strip.count(fits), 1u);
  EXPECT_EQ(strip.count(rejected), 1u);
  EXPECT_EQ(strip.count(unjudged), 1u);
  EXPECT_EQ(strip.count(frame), 0u) << "the strip is drawn over nothing of the frame";
}

// An unsafe group (selected, but the truth does not admit it) is marked in a
// colour of its own over its green square, ringed, and named in the legend.
TEST(Overlay, MarksUnsafeGroupsOverTheSelectedOnes) {
  Scene s;
  nailscope::OverlayInput input = {
      s.rgb.data(), s.mask.data(),        Scene::kWidth, Scene::kHeight,
      &s.table,     s.point_state.data(), s.selection,   2};
  std::vector<uint8_t> plain, marked;
  nailscope::draw_overlay(input, &plain);
  const uint8_t unsafe[NAIL_SELECTION_BYTES] = {0x01};  // group 0, the selected one
  input.unsafe = unsafe;
  nailscope::draw_overlay(input, &marked);
  const uint32_t legend = nailscope::legend_height(Scene::kWidth, true);
  ASSERT_EQ(marked.size(), size_t{Scene::kWidth} * (Scene::kHeight + legend) * 3);
  EXPECT_GE(legend, nailscope::legend_height(Scene::kWidth));

  const Pixel selected = at(plain, Scene::kWidth, 10, 10);
  const Pixel mark = at(marked, Scene::kWidth, 10, 10);
  const Pixel ring = at(marked, Scene::kWidth, 10, 15);  // outside the dark frame at margin + 1
  EXPECT_EQ(at(marked, Scene::kWidth, 12, 12), mark);    // the whole tested square
  EXPECT_EQ(at(marked, Scene::kWidth, 13, 13), at(plain, Scene::kWidth, 13, 13));  // the dark frame
  const std::set<Pixel> others = {selected, at(plain, Scene::kWidth, 30, 10),
                                  at(plain, Scene::kWidth, 50, 30), at(plain, Scene::kWidth, 5, 40),
                                  Pixel{100, 100, 100}};
  EXPECT_EQ(others.count(mark), 0u) << "the unsafe mark must differ from every other colour";
  EXPECT_EQ(others.count(ring), 0u);
  EXPECT_NE(ring, mark);
  // The rejected and unjudged points are drawn as before.
  EXPECT_EQ(at(marked, Scene::kWidth, 30, 10), at(plain, Scene::kWidth, 30, 10));
  std::set<Pixel> strip;
  for (uint32_t y = Scene::kHeight; y < Scene::kHeight + legend; ++y)
    for (uint32_t x = 0; x < Scene::kWidth; ++x) strip.insert(at(marked, Scene::kWidth, x, y));
  EXPECT_EQ(strip.count(mark), 1u);
}

TEST(Overlay, LegendScalesWithWideFramesAndWrapsOnNarrowOnes) {
  EXPECT_EQ(nailscope::legend_height(640), 13u);   // one line
  EXPECT_EQ(nailscope::legend_height(1280), 26u);  // one line, twice the size
  EXPECT_GT(nailscope::legend_height(64), nailscope::legend_height(640));
}

}  // namespace
