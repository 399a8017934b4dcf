#include <gtest/gtest.h>

#include <vector>

#include "fitpick.h"
#include "guarded_buffer.h"

using nailtest::GuardedBuffer;

namespace {

struct MaskCase {
  const char* name;
  std::vector<uint8_t> bytes;  // placed flush against an inaccessible page
  uint32_t length;             // beyond bytes.size() only after an invalid byte
  int32_t expected;
};

std::vector<uint8_t> pattern(size_t size, size_t bad_at, uint8_t bad) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 / 3) & 1u);
  if (bad_at < size) v[bad_at] = bad;
  return v;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskValid : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskValid, AnswersAndReadsNothingTooFar) {
  const MaskCase& c = GetParam();
  GuardedBuffer buffer(c.bytes.size());
  buffer.assign(c.bytes);
  buffer.seal();
  EXPECT_EQ(nail_mask_valid(buffer.data(), c.length), c.expected);
  EXPECT_EQ(buffer.bytes(), c.bytes);  // nothing written
}

const size_t kLong = 3 * 4096 + 5;

INSTANTIATE_TEST_SUITE_P(
    Table, MaskValid,
    ::testing::Values(MaskCase{"ZeroOneZeroOne", {0, 1, 0, 1}, 4, 1},
                      MaskCase{"TwoAtIndexTwo", {0, 1, 2, 1}, 4, 0},
                      // The 2 lies beyond length, so an answer of 0 would mean it was read.
                      MaskCase{"InvalidByteBeyondLength", {0, 1, 2, 1}, 2, 1},
                      MaskCase{"SingleOne", {1}, 1, 1}, MaskCase{"SingleZero", {0}, 1, 1},
                      MaskCase{"SingleTwo", {2}, 1, 0}, MaskCase{"Single128", {128}, 1, 0},
                      MaskCase{"Single255", {255}, 1, 0},
                      // Length claims more bytes than exist: only stopping at the invalid
                      // byte keeps the read off the guard page.
                      MaskCase{"StopsAtFirstInvalid", {1, 0, 255}, 4, 0},
                      MaskCase{"StopsAtFirstInvalidFar", {0, 1, 1, 7}, 0xFFFFFFFFu, 0},
                      // The same past the first bytes, where the check takes many at once:
                      // at the end of a round and in the middle of one.
                      MaskCase{"StopsAtFirstInvalidEndOfRound", pattern(32, 31, 2), 0xFFFFFFFFu, 0},
                      MaskCase{"StopsAtFirstInvalidMidRound", pattern(21, 20, 128), 0xFFFFFFFFu, 0},
                      // The first byte of a round is checked like the others.
                      MaskCase{"InvalidFirstOfRound", pattern(16, 0, 2), 16, 0},
                      // Fifteen bytes are one short of a round: checked one by one, none
                      // read past the last.
                      MaskCase{"FifteenValid", std::vector<uint8_t>(15, 1), 15, 1},
                      MaskCase{"LongValid", pattern(kLong, kLong, 0), uint32_t(kLong), 1},
                      MaskCase{"LongInvalidLast", pattern(kLong, kLong - 1, 255), uint32_t(kLong),
                               0},
                      MaskCase{"LongInvalidMiddle", pattern(kLong, 4097, 2), uint32_t(kLong), 0}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(MaskValid, NullMaskIsInvalidWhateverTheLength) {
  for (uint32_t length : {0u, 1u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(nail_mask_valid(nullptr, length), 0);
}

TEST(MaskValid, ZeroLengthIsInvalidAndReadsNothing) {
  GuardedBuffer empty(0);  // its pointer is the inaccessible page itself
  EXPECT_EQ(nail_mask_valid(empty.data(), 0), 0);
}

TEST(SelectionAbiVersion, IsOne) {
  EXPECT_EQ(nail_selection_abi_version(), 1);
  EXPECT_EQ(nail_selection_abi_version(), 1);
}

}  // namespace
