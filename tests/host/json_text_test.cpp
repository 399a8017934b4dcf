// nailscope's JSON writer: integers of every width exactly, numbers that
// JSON can hold, and no text at all for the ones it cannot.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "failure.h"
#include "json_text.h"

namespace {

using nailscope::Failure;
using nailscope::JsonObject;

TEST(JsonText, IntegersAreWrittenExactlyUpTo64Bits) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {4294967295u, "4294967295"},
      {4294967296u, "4294967296"},  // one past 32 bits
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    JsonObject json;
    json.integer("n", c.value);
    EXPECT_EQ(std::string("{\"n\":") + c.text + "}", json.text());
  }
}

TEST(JsonText, FiniteNumbersKeepSixDecimalsAndEveryDigit) {
  JsonObject json;
  json.number("a", 1.5);
  json.number("b", -0.25);
  json.number("c", 0.0000004);  // below the sixth decimal: rounds to 0
  EXPECT_EQ("{\"a\":1.500000,\"b\":-0.250000,\"c\":0.000000}", json.text());

  // The widest doubles are written whole, not cut to a buffer's length.
  for (double value : {DBL_MAX, -DBL_MAX}) {
    JsonObject wide;
    wide.number("x", value);
    const std::string text = wide.text();
    const std::string number = text.substr(5, text.size() - 6);
    ASSERT_EQ("{\"x\":", text.substr(0, 5));
    EXPECT_EQ(value, std::strtod(number.c_str(), nullptr)) << number;
  }
}

// NaN and the infinities are refused at the writer, naming the key, and
// leave the object as it was: the text stays the valid JSON it was.
TEST(JsonText, NonFiniteNumbersAreRefusedAndNothingIsWritten) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf};
  for (double value : cases) {
    SCOPED_TRACE(value);
    JsonObject json;
    json.integer("frames", 2);
    try {
      json.number("iou", value);
      ADD_FAILURE() << "a non-finite number was written: " << json.text();
    } catch (const Failure& failure) {
      EXPECT_NE(std::string::npos, failure.message.find("\"iou\"")) << failure.message;
      EXPECT_NE(std::string::npos, failure.message.find(std::isnan(value) ? "NaN" : "infinite"))
          << failure.message;
      EXPECT_EQ(nailscope::kExitFailure, failure.exit_code);
    }
    EXPECT_EQ("{\"frames\":2}", json.text());
  }
}

}  // namespace
