// Argument and table checks of nail_select_109: every limit at both ends,
// every rule of the group table, every null pointer. A refused call must
// leave the selection all zero and point_state exactly as passed, and must
// not read what the checks before its refusal do not need: inputs that may
// not be read yet are handed over as pointers into an inaccessible page.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "reference_select.h"
#include "selection_scene.h"

using nailtest::GuardedBuffer;
using nailtest::GuardedCopy;
using nailtest::kSentinel;
using nailtest::Scene;

namespace {

// How far the checks may have read when the call is answered.
enum class Reads {
  kNothing,           // pointer and limit checks
  kOffsets,           // group_offsets rules
  kOffsetsAndPixels,  // point_pixels rule
  kTables,            // group_members rule
  kEverything,        // accepted call
};

enum : unsigned {
  kNullMask = 1u << 0,
  kNullConfidence = 1u << 1,
  kNullPixels = 1u << 2,
  kNullOffsets = 1u << 3,
  kNullMembers = 1u << 4,
  kNullState = 1u << 5,
  kNullSelection = 1u << 6,
};

// One call's arguments; counts default to the scene's own.
struct Call {
  Scene scene;
  uint32_t point_count;
  uint32_t member_count;
  unsigned nulls = 0;
};

// 7 x 6 image, fully confident; three points of which only the first fits
// (margin 1); group i holds point i % 3 alone, so offset k is k.
Call baseline() {
  Call c;
  c.scene = Scene::full(7, 6);
  c.scene.add_point(3, 3);
  c.scene.add_point(0, 2);
  c.scene.add_point(6, 5);
  std::vector<std::vector<uint32_t>> groups;
  for (uint32_t i = 0; i < nailtest::kGroups; ++i) groups.push_back({i % 3});
  c.scene.set_groups(groups);
  c.point_count = c.scene.point_count();
  c.member_count = c.scene.member_count();
  return c;
}

// Changes the image size, keeping it fully confident.
void resize(Call& c, uint32_t width, uint32_t height) {
  c.scene.width = width;
  c.scene.height = height;
  c.scene.mask.assign(size_t{width} * height, 1);
  c.scene.confidence.assign(size_t{width} * height, 255);
}

struct Outputs {
  int32_t code;
  std::vector<uint8_t> state;      // as left in the point_state buffer
  std::vector<uint8_t> selection;  // empty when selection was null
};

Outputs call_library(const Call& c, Reads reads) {
  const Scene& s = c.scene;
  GuardedBuffer unreadable(0);  // its data pointer is the guard page itself
  const uint8_t* none8 = unreadable.data();
  const uint32_t* none32 = reinterpret_cast<const uint32_t*>(unreadable.data());
  GuardedCopy<uint8_t> mask(s.mask), confidence(s.confidence);
  GuardedCopy<uint32_t> pixels(s.point_pixels), offsets(s.offsets), members(s.members);
  GuardedBuffer state(s.point_pixels.size());
  GuardedBuffer selection(nailtest::kSelectionSize);

  const bool all = reads == Reads::kEverything;
  const uint8_t* mask_arg = all ? mask.get() : none8;
  const uint8_t* confidence_arg = all ? confidence.get() : none8;
  const uint32_t* offsets_arg = reads >= Reads::kOffsets ? offsets.get() : none32;
  const uint32_t* pixels_arg = reads >= Reads::kOffsetsAndPixels ? pixels.get() : none32;
  const uint32_t* members_arg = reads >= Reads::kTables ? members.get() : none32;
  uint8_t* state_arg = state.data();
  uint8_t* selection_arg = selection.data();
  if (c.nulls & kNullMask) mask_arg = nullptr;
  if (c.nulls & kNullConfidence) confidence_arg = nullptr;
  if (c.nulls & kNullPixels) pixels_arg = nullptr;
  if (c.nulls & kNullOffsets) offsets_arg = nullptr;
  if (c.nulls & kNullMembers) members_arg = nullptr;
  if (c.nulls & kNullState) state_arg = nullptr;
  if (c.nulls & kNullSelection) selection_arg = nullptr;

  Outputs out;
  out.code = nail_select_109(mask_arg, confidence_arg, s.width, s.height, pixels_arg, c.point_count,
                             offsets_arg, members_arg, c.member_count, s.margin, s.threshold,
                             state_arg, selection_arg);
  out.state = state.bytes();
  if (selection_arg) out.selection = selection.bytes();
  return out;
}

Outputs call_reference(const Call& c) {
  const Scene& s = c.scene;
  std::vector<uint8_t> state(s.point_pixels.size(), kSentinel);
  std::vector<uint8_t> selection(nailtest::kSelectionSize, kSentinel);
  Outputs out;
  out.code =
      nailref::select_109(s.mask.data(), s.confidence.data(), s.width, s.height,
                          s.point_pixels.data(), c.point_count, s.offsets.data(), s.members.data(),
                          c.member_count, s.margin, s.threshold, state.data(), selection.data());
  out.state = state;
  out.selection = selection;
  return out;
}

struct AcceptanceCase {
  const char* name;
  std::function<void(Call&)> change;
  int32_t expected;
  Reads reads;  // for a refusal: what may have been read when it is given
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.name; }

class Acceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(Acceptance, RefusesOrJudges) {
  const AcceptanceCase& t = GetParam();
  Call c = baseline();
  t.change(c);
  const Reads reads = t.expected == 0 ? Reads::kEverything : t.reads;
  const Outputs got = call_library(c, reads);
  ASSERT_EQ(got.code, t.expected);
  if (t.expected != 0) {
    EXPECT_EQ(got.state, std::vector<uint8_t>(c.scene.point_pixels.size(), kSentinel));
    if (!(c.nulls & kNullSelection)) {
      EXPECT_EQ(got.selection, nailtest::no_selection());
    }
    return;
  }
  const Outputs want = call_reference(c);
  ASSERT_EQ(want.code, 0);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.selection, want.selection);
}

uint32_t pixel_count(const Call& c) { return c.scene.width * c.scene.height; }

// Adds points at every remaining pixel so that point_count is width * height.
void one_point_per_pixel(Call& c) {
  while (c.scene.point_count() < pixel_count(c))
    c.scene.point_pixels.push_back(c.scene.point_count());
  c.point_count = c.scene.point_count();
}

const AcceptanceCase kCases[] = {
    {"Baseline", [](Call&) {}, 0, Reads::kEverything},
    // Null pointers, with and without a null selection.
    {"NullMask", [](Call& c) { c.nulls = kNullMask; }, -1, Reads::kNothing},
    {"NullConfidence", [](Call& c) { c.nulls = kNullConfidence; }, -1, Reads::kNothing},
    {"NullPointPixels", [](Call& c) { c.nulls = kNullPixels; }, -1, Reads::kNothing},
    {"NullGroupOffsets", [](Call& c) { c.nulls = kNullOffsets; }, -1, Reads::kNothing},
    {"NullGroupMembers", [](Call& c) { c.nulls = kNullMembers; }, -1, Reads::kNothing},
    {"NullPointState", [](Call& c) { c.nulls = kNullState; }, -1, Reads::kNothing},
    {"NullSelection", [](Call& c) { c.nulls = kNullSelection; }, -1, Reads::kNothing},
    {"NullSelectionAndMask", [](Call& c) { c.nulls = kNullSelection | kNullMask; }, -1,
     Reads::kNothing},
    {"NullSelectionBadWidth",
     [](Call& c) {
       c.nulls = kNullSelection;
       c.scene.width = 0;
     },
     -1, Reads::kNothing},
    {"NullSelectionBadTable",
     [](Call& c) {
       c.nulls = kNullSelection;
       c.scene.offsets[0] = 1;
     },
     -1, Reads::kNothing},
    // Limits at both ends.
    {"WidthZero", [](Call& c) { c.scene.width = 0; }, -1, Reads::kNothing},
    {"Width4097", [](Call& c) { c.scene.width = NAIL_GRID_MAX_SIDE + 1; }, -1, Reads::kNothing},
    {"Width4096", [](Call& c) { resize(c, NAIL_GRID_MAX_SIDE, 6); }, 0, Reads::kEverything},
    {"WidthOne",
     [](Call& c) {
       resize(c, 1, 6);
       c.scene.point_pixels = {0, 3, 5};
     },
     0, Reads::kEverything},
    {"HeightZero", [](Call& c) { c.scene.height = 0; }, -1, Reads::kNothing},
    {"Height4097", [](Call& c) { c.scene.height = NAIL_GRID_MAX_SIDE + 1; }, -1, Reads::kNothing},
    {"Height4096", [](Call& c) { resize(c, 7, NAIL_GRID_MAX_SIDE); }, 0, Reads::kEverything},
    {"HeightOne",
     [](Call& c) {
       resize(c, 7, 1);
       c.scene.point_pixels = {0, 3, 6};
     },
     0, Reads::kEverything},
    {"MarginZero", [](Call& c) { c.scene.margin = 0; }, -1, Reads::kNothing},
    {"MarginNine", [](Call& c) { c.scene.margin = NAIL_MARGIN_MAX + 1; }, -1, Reads::kNothing},
    {"MarginEight", [](Call& c) { c.scene.margin = NAIL_MARGIN_MAX; }, 0, Reads::kEverything},
    {"ThresholdZero", [](Call& c) { c.scene.threshold = 0; }, -1, Reads::kNothing},
    {"Threshold256", [](Call& c) { c.scene.threshold = NAIL_THRESHOLD_MAX + 1; }, -1,
     Reads::kNothing},
    {"ThresholdHuge", [](Call& c) { c.scene.threshold = 0xFFFFFF01u; }, -1, Reads::kNothing},
    {"Threshold255", [](Call& c) { c.scene.threshold = NAIL_THRESHOLD_MAX; }, 0,
     Reads::kEverything},
    {"PointCountZero",
     [](Call& c) {
       c.point_count = 0;
       c.scene.point_pixels.clear();
     },
     -1, Reads::kNothing},
    {"PointCountAllPixels", one_point_per_pixel, 0, Reads::kEverything},
    {"PointCountAbovePixels",
     [](Call& c) {
       one_point_per_pixel(c);
       c.scene.point_pixels.push_back(0);
       c.point_count++;
     },
     -1, Reads::kNothing},
    {"MemberCountZero", [](Call& c) { c.member_count = 0; }, -1, Reads::kNothing},
    // Group offsets.
    // Group 0 would start at member 1, everything else in order.
    {"FirstOffsetNotZero",
     [](Call& c) {
       c.scene.members.push_back(0);
       for (uint32_t k = 0; k <= 109; ++k) c.scene.offsets[k] = k + 1;
       c.member_count = 110;
     },
     -1, Reads::kOffsets},
    {"LastOffsetAboveMemberCount", [](Call& c) { c.scene.offsets[109] = 110; }, -1,
     Reads::kOffsets},
    {"LastOffsetBelowMemberCount", [](Call& c) { c.member_count = 110; }, -1, Reads::kOffsets},
    {"FirstGroupEmpty", [](Call& c) { c.scene.offsets[1] = 0; }, -1, Reads::kOffsets},
    {"MiddleGroupEmpty", [](Call& c) { c.scene.offsets[50] = 49; }, -1, Reads::kOffsets},
    {"LastGroupEmpty", [](Call& c) { c.scene.offsets[108] = 109; }, -1, Reads::kOffsets},
    {"OffsetsFall", [](Call& c) { c.scene.offsets[50] = 48; }, -1, Reads::kOffsets},
    {"OffsetBeyondMembers", [](Call& c) { c.scene.offsets[108] = 200; }, -1, Reads::kOffsets},
    {"OffsetWrapsAround", [](Call& c) { c.scene.offsets[108] = 0xFFFFFFFFu; }, -1, Reads::kOffsets},
    {"LargeGroups",
     [](Call& c) {
       c.scene.members.assign(2 * 109 + 5, 0);
       for (uint32_t k = 1; k <= 109; ++k) c.scene.offsets[k] = 2 * k;
       c.scene.offsets[109] = 2 * 109 + 5;
       c.member_count = 2 * 109 + 5;
     },
     0, Reads::kEverything},
    // Point pixel indices, checked only once the offsets pass.
    {"PixelIndexAllPixelsLast", [](Call& c) { c.scene.point_pixels[2] = pixel_count(c); }, -1,
     Reads::kOffsetsAndPixels},
    {"PixelIndexAllPixelsFirst", [](Call& c) { c.scene.point_pixels[0] = pixel_count(c); }, -1,
     Reads::kOffsetsAndPixels},
    {"PixelIndexHuge", [](Call& c) { c.scene.point_pixels[1] = 0xFFFFFFFFu; }, -1,
     Reads::kOffsetsAndPixels},
    {"PixelIndexBottomRight", [](Call& c) { c.scene.point_pixels[2] = pixel_count(c) - 1; }, 0,
     Reads::kEverything},
    // Member point ids, checked last.
    {"MemberIdPointCountLast", [](Call& c) { c.scene.members[108] = 3; }, -1, Reads::kTables},
    {"MemberIdPointCountFirst", [](Call& c) { c.scene.members[0] = 3; }, -1, Reads::kTables},
    {"MemberIdHuge", [](Call& c) { c.scene.members[54] = 0xFFFFFFFFu; }, -1, Reads::kTables},
    {"MemberIdLastPoint", [](Call& c) { c.scene.members[108] = 2; }, 0, Reads::kEverything},
};

INSTANTIATE_TEST_SUITE_P(Table, Acceptance, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AcceptanceCase>& info) {
                           return info.param.name;
                         });

}  // namespace
