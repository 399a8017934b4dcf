// The option table behind every program's command line: the usage text it
// lays out, and what the parser takes and refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

using nailscope::CommandLine;
using nailscope::OptionRow;
using nailscope::ParsedArgs;

// Each row tests a different shape. A null description keeps the row out of the usage text, as
// with --height and --help, while an empty one prints the label alone. A fourth field replaces the
// label, and the final true marks the option that stops parsing.
constexpr OptionRow kRows[] = {
    {"--size", "WxH", "the frame's size\nsecond line"},
    {"--width", "N", "both sides", "--width N --height N"},
    {"--height", "N", nullptr},
    {nullptr, nullptr, "A HEADING:"},
    {"--a-very-long-option", "VALUE", "wide"},
    {"--quiet", nullptr, "no output"},
    {"--version", nullptr, "", "--version, --help"},
    {"--help", nullptr, nullptr, nullptr, true},
};

CommandLine table(bool wrap) {
  // Descriptions start at column 14: two spaces, the ten characters of "--size WxH" and two more
  // spaces.
  return {"usage: tool --size WxH\n", kRows, sizeof kRows / sizeof kRows[0], 14, wrap, "end\n"};
}

TEST(CommandLine, UsageTextLaysOutEveryDescribedRow) {
  // "--width N --height N" ends at column 22, past 14, so without wrapping its description follows
  // on the same line after two spaces.
  EXPECT_EQ(nailscope::usage_text(table(false)),
            "usage: tool --size WxH\n"
            "  --size WxH  the frame's size\n"
            "              second line\n"
            "  --width N --height N  both sides\n"
            "  A HEADING:\n"
            "  --a-very-long-option VALUE  wide\n"
            "  --quiet     no output\n"
            "  --version, --help\n"
            "end\n");
  // Wrapped: a label too wide for the column has its description below.
  const std::string wrapped =
      "usage: tool --size WxH\n"
      "  --size WxH  the frame's size\n"
      "              second line\n"
      "  --width N --height N\n"
      "              both sides\n";
  // Only the leading part is compared, up to the first label that has to wrap.
  EXPECT_EQ(nailscope::usage_text(table(true)).substr(0, wrapped.size()), wrapped);
}

struct ParseCase {
  std::vector<const char*> argv;
  std::string problem;  // empty: accepted
};

TEST(CommandLine, ParserRefusesWithTheCause) {
  // -h has no row in kRows, yet the last case expects it to stop parsing just as --help does.
  const ParseCase cases[] = {
      {{"--size", "4x4", "--quiet"}, ""},
      {{"--size=4x4", "--height", "2"}, ""},
      {{"--size"}, "--size needs a value"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--quiet", "--quiet"}, "--quiet given twice"},
      {{"size"}, "unexpected argument 'size'"},
      {{"--sise", "4x4"}, "unknown option --sise (did you mean --size?)"},
      {{"--heigth", "4"}, "unknown option --heigth (did you mean --height?)"},
      {{"--colour", "red"}, "unknown option --colour"},
      // Nothing after the stopping option is looked at.
      {{"--quiet", "-h", "--bogus"}, ""},
  };
  for (const ParseCase& c : cases) {
    // The parser gets the array as main would, program name first, so the cases list only what
    // follows it.
    std::vector<char*> argv = {const_cast<char*>("tool")};
    for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
    ParsedArgs args;
    std::string problem;
    const bool ok = nailscope::parse_command_line(table(false), static_cast<int>(argv.size()),
                                                  argv.data(), &args, &problem);
    EXPECT_EQ(ok, c.problem.empty()) << c.argv[0];
    EXPECT_EQ(problem, c.problem) << c.argv[0];
  }
}

TEST(CommandLine, ValuesKeepTheirOrderAndStopIsReported) {
  // The closing --size has no value and would be refused if the parser read on past --help.
  const char* argv[] = {"tool", "--height", "2", "--size=4x4", "--quiet", "--help", "--size"};
  ParsedArgs args;
  std::string problem;
  ASSERT_TRUE(
      nailscope::parse_command_line(table(false), 7, const_cast<char**>(argv), &args, &problem));
  // Order follows the command line, not the table. A flag is kept with an empty value, and the
  // stopping option is left out.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"--height", "2"}, {"--size", "4x4"}, {"--quiet", ""}};
  EXPECT_EQ(args.values, want);
  EXPECT_EQ(args.stopped_at, "--help");
  EXPECT_TRUE(args.has("--size"));
  EXPECT_EQ(args.get("--size"), "4x4");
  // --width is in the table, so this shows that has() reports what was given, not what is known.
  EXPECT_FALSE(args.has("--width"));
}

}  // namespace
