// The option values' small parsers: signed numbers in a range, and the
// parts of a comma-separated list.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "numbers.h"

namespace {

// Runs parse_i32 and split_commas on short texts and compares the results with fixed answers. A
// refused number must also leave the caller's variable alone, so each case checks the return value
// and the variable together. Lists are compared as whole vectors, so a lost or an extra empty part
// fails.
TEST(Numbers, SignedNumbersInTheirRange) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {{"0", true, 0},
                        {"127", true, 127},
                        {"-128", true, -128},
                        {"-0", true, 0},
                        {"128", false, 0},
                        {"-129", false, 0},
                        {"", false, 0},
                        {"-", false, 0},
                        {"+1", false, 0},
                        {"--1", false, 0},
                        {" 1", false, 0},
                        {"1.0", false, 0},
                        {"-99999999999", false, 0}};
  for (const Case& c : cases) {
    // No accepted case has the value 99, so a write on a refused text shows, and so does a success
    // that stores nothing.
    int32_t value = 99;
    EXPECT_EQ(nailscope::parse_i32(c.text, -128, 127, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
  }
  int32_t value = 0;
  // The magnitude 2147483648 does not fit int32_t, so the digits cannot be collected there and
  // negated afterwards.
  EXPECT_TRUE(nailscope::parse_i32("-2147483648", INT32_MIN, INT32_MAX, &value));
  EXPECT_EQ(value, INT32_MIN);
  EXPECT_FALSE(nailscope::parse_i32("-1", 0, 10, &value));
}

TEST(Numbers, CommaListParts) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(nailscope::split_commas("1,22,333"), (Parts{"1", "22", "333"}));
  EXPECT_EQ(nailscope::split_commas("7"), (Parts{"7"}));
  EXPECT_EQ(nailscope::split_commas(""), (Parts{""}));
  EXPECT_EQ(nailscope::split_commas(",x,"), (Parts{"", "x", ""}));
}

}  // namespace
