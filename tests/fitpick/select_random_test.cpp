// nail_select_109 against the naive reference over random scenes: masks with
// scattered defects, confidences around the threshold, random tables (some
// broken on purpose), margins and thresholds. Result code, selection and
// every point verdict must agree.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reference_select.h"
#include "selection_scene.h"

using nailtest::kSentinel;
using nailtest::run_select;
using nailtest::Scene;

namespace {

uint32_t uniform(std::mt19937& rng, uint32_t lowest, uint32_t highest) {
  return std::uniform_int_distribution<uint32_t>(lowest, highest)(rng);
}

// Mostly nail pixels above the threshold, with a few defects so that some
// squares fit and some do not.
Scene random_scene(std::mt19937& rng) {
  const uint32_t margin = uniform(rng, NAIL_MARGIN_MIN, NAIL_MARGIN_MAX);
  const uint32_t small = uniform(rng, 0, 3) == 0 ? 1 : 2 * margin + 1;
  Scene s = Scene::full(uniform(rng, small, 48), uniform(rng, small, 40));
  s.margin = margin;
  s.threshold = uniform(rng, 0, 3) == 0 ? uniform(rng, 250, 255) : uniform(rng, 1, 255);
  const uint32_t pixels = s.width * s.height;
  for (uint32_t i = 0; i < pixels; ++i)
    s.confidence[i] = static_cast<uint8_t>(uniform(rng, s.threshold, 255));
  const uint32_t defects = uniform(rng, 0, 12);
  for (uint32_t d = 0; d < defects; ++d) {
    const uint32_t q = uniform(rng, 0, pixels - 1);
    switch (uniform(rng, 0, 3)) {
      case 0: s.mask[q] = 0; break;
      case 1: s.mask[q] = static_cast<uint8_t>(uniform(rng, 2, 255)); break;
      default: s.confidence[q] = static_cast<uint8_t>(uniform(rng, 0, s.threshold - 1)); break;
    }
  }

  const uint32_t points = uniform(rng, 1, pixels < 150 ? pixels : 150);
  for (uint32_t p = 0; p < points; ++p) s.point_pixels.push_back(uniform(rng, 0, pixels - 1));
  std::vector<std::vector<uint32_t>> groups(nailtest::kGroups);
  for (auto& g : groups) {
    const uint32_t size = uniform(rng, 1, 6);
    for (uint32_t k = 0; k < size; ++k) g.push_back(uniform(rng, 0, points - 1));
  }
  s.set_groups(groups);
  return s;
}

// Breaks one table entry now and then, so that refusals are compared too.
void maybe_break_table(std::mt19937& rng, Scene& s) {
  if (uniform(rng, 0, 9) != 0) return;
  switch (uniform(rng, 0, 2)) {
    case 0: s.point_pixels[uniform(rng, 0, s.point_count() - 1)] = s.width * s.height; break;
    case 1: s.members[uniform(rng, 0, s.member_count() - 1)] = s.point_count(); break;
    default: {
      const uint32_t k = uniform(rng, 1, nailtest::kGroups);
      s.offsets[k] = s.offsets[k - 1];
      break;
    }
  }
}

TEST(SelectRandom, AgreesWithNaiveReference) {
  std::mt19937 rng(20240611);
  uint32_t selected = 0, rejected = 0, refused = 0, unjudged = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    SCOPED_TRACE(::testing::Message() << "iteration " << iteration);
    Scene s = random_scene(rng);
    maybe_break_table(rng, s);

    const auto got = run_select(s);
    std::vector<uint8_t> state(s.point_count(), kSentinel);
    std::vector<uint8_t> selection(nailtest::kSelectionSize, kSentinel);
    const int32_t code = nailref::select_109(s.mask.data(), s.confidence.data(), s.width, s.height,
                                             s.point_pixels.data(), s.point_count(),
                                             s.offsets.data(), s.members.data(), s.member_count(),
                                             s.margin, s.threshold, state.data(), selection.data());

    ASSERT_EQ(got.code, code);
    ASSERT_EQ(got.selection, selection);
    ASSERT_EQ(got.state, state);
    if (code != 0) {
      ++refused;
      continue;
    }
    // Wherever a verdict was given it is the reference's own judgement.
    for (uint32_t p = 0; p < s.point_count(); ++p) {
      if (got.state[p] == 0) {
        ++unjudged;
        continue;
      }
      const bool fits = nailref::point_fits(s.mask.data(), s.confidence.data(), s.width, s.height,
                                            s.point_pixels[p], s.margin, s.threshold);
      ASSERT_EQ(got.state[p], fits ? 1 : 2) << "point " << p;
    }
    for (uint32_t g = 0; g < nailtest::kGroups; ++g)
      ((got.selection[g / 8] >> (g % 8)) & 1u ? selected : rejected)++;
    ASSERT_LE(got.selection[13], 0x1F);
  }
  // The scenes must exercise every path, or agreement proves little.
  EXPECT_GT(selected, 1000u);
  EXPECT_GT(rejected, 1000u);
  EXPECT_GT(refused, 50u);
  EXPECT_GT(unjudged, 1000u);
}

}  // namespace
