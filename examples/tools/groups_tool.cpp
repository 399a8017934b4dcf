// nailscope-groups: writes a group table in nailscope's format for a frame
// of any size: the sample scene's 109 groups scaled to it, or 109
// single-point groups on a square grid.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fitpick.h"
#include "group_layout.h"
#include "hand_scene.h"
#include "numbers.h"
#include "segrun.h"
#include "tool_options.h"

namespace {

constexpr char kProgram[] = "nailscope-groups";
// parse_args learns the options from this table through kUsage, so an option that main looks up by
// name needs a row here with the same spelling.
constexpr nailscope::OptionRow kRows[] = {
    {"--size", "WxH",
     "the camera frame's width and height, 1.." NAIL_TEXT(NAIL_GRID_MAX_SIDE) " each"},
    {"--sample", nullptr, "the sample scene's 109 groups, scaled from 1280x720 to WxH"},
    {"--grid", "SPACING",
     "109 groups of one point each on a square grid SPACING pixels\n"
     "apart, row by row, centred in the frame"},
    {"--out", "FILE", "where to write the table (default: standard output)"},
    {"--version", nullptr, "", "--version, --help", true},
    {"--help", nullptr, nullptr, nullptr, true},
};
constexpr nailscope::CommandLine kUsage = {
    "usage: nailscope-groups --size WxH (--sample | --grid SPACING) [--out FILE]\n",
    kRows,
    sizeof kRows / sizeof kRows[0],
    18,
    false,
    ""};

// Both sides must be at least 1 before a table is built: the code below subtracts 1 from each in
// unsigned arithmetic, and a 0 would wrap round to a huge number.
struct Size {
  uint32_t width = 0, height = 0;
};

std::string sample_table(Size size) {
  const sample::HandScene scene;
  // A group's position in this vector becomes its number in the table, so the order must be kept.
  const std::vector<sample::SampleGroup> groups = sample::lay_out_groups(scene);
  std::string text = "# The sample scene's 109 groups, scaled from 1280x720 to " +
                     std::to_string(size.width) + "x" + std::to_string(size.height) + ".\n";
  for (size_t g = 0; g < groups.size(); ++g) {
    text += std::to_string(g) + ":";
    // With a frame 640 wide, x = 101 becomes 101.5 * 640 / 1280 = 50.75, so column 50. x = 100
    // gives 50.25 and lands there too; points that fall together when the frame shrinks are all
    // written.
    for (const sample::PixelPoint& p : groups[g].points) {
      // The pixel whose area holds the scaled centre of the original one.
      const uint32_t x = static_cast<uint32_t>((p.x + 0.5) * size.width / sample::kWidth);
      const uint32_t y = static_cast<uint32_t>((p.y + 0.5) * size.height / sample::kHeight);
      text += " " + std::to_string(std::min(x, size.width - 1)) + "," +
              std::to_string(std::min(y, size.height - 1));
    }
    text += "  # " + std::string(sample::placement_text(groups[g].placement)) + "\n";
  }
  return text;
}

// Columns and rows of a grid of 109 points SPACING apart, filled row by row;
// false when the frame cannot hold it.
bool grid_shape(Size size, uint32_t spacing, uint32_t* columns, uint32_t* rows) {
  // A side of W pixels holds points at 0, spacing, 2 * spacing and so on up to W - 1. In 1280x720
  // at spacing 64 that is 20 by 12; 109 points at 20 to a row then need (109 + 19) / 20 = 6 rows,
  // which fit.
  const uint32_t fit_x = (size.width - 1) / spacing + 1, fit_y = (size.height - 1) / spacing + 1;
  *columns = std::min<uint32_t>(fit_x, NAIL_GROUP_COUNT);
  *rows = (NAIL_GROUP_COUNT + *columns - 1) / *columns;
  return *rows <= fit_y;
}

bool grid_table(Size size, uint32_t spacing, std::string* text, std::string* error) {
  uint32_t columns = 0, rows = 0;
  if (!grid_shape(size, spacing, &columns, &rows)) {
    const uint32_t fit_x = (size.width - 1) / spacing + 1, fit_y = (size.height - 1) / spacing + 1;
    *error = "a grid " + std::to_string(spacing) + " pixels apart holds " + std::to_string(fit_x) +
             " x " + std::to_string(fit_y) + " points in this frame; ";
    // Counting down from the refused spacing, the first that fits is the widest. In 1280x720 a
    // spacing of 128 holds only 10 by 6 points, and the search stops at 98, with 14 by 8. It
    // reaches 0 only when even adjacent pixels are too few, so the product printed below is under
    // 109.
    uint32_t widest = spacing - 1;
    while (widest > 0 && !grid_shape(size, widest, &columns, &rows)) --widest;
    if (widest > 0)
      *error += "109 groups need a spacing of at most " + std::to_string(widest);
    else
      *error += "109 groups need a frame of at least 109 pixels, and this one has " +
                std::to_string(size.width * size.height);
    return false;
  }
  // The pixels left over are split between both sides, an odd one going to the right or bottom.
  // For 1280x720 at spacing 64, x0 = (1279 - 19 * 64) / 2 = 31. The subtraction cannot wrap,
  // because grid_shape has found that the columns and rows fit.
  const uint32_t x0 = (size.width - 1 - (columns - 1) * spacing) / 2;
  const uint32_t y0 = (size.height - 1 - (rows - 1) * spacing) / 2;
  *text = "# 109 single-point groups on a grid " + std::to_string(spacing) + " pixels apart, " +
          std::to_string(columns) + " to a row, in a " + std::to_string(size.width) + "x" +
          std::to_string(size.height) + " frame.\n";
  for (uint32_t g = 0; g < NAIL_GROUP_COUNT; ++g)
    *text += std::to_string(g) + ": " + std::to_string(x0 + g % columns * spacing) + "," +
             std::to_string(y0 + g / columns * spacing) + "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const nailscope::ParsedArgs args = tools::parse_args(argc, argv, kProgram, kUsage);
  Size size;
  if (!args.has("--size")) tools::usage_error(kProgram, kUsage, "--size is required");
  if (!nailscope::parse_size(args.get("--size"), NAIL_GRID_MAX_SIDE, &size.width, &size.height))
    tools::usage_error(kProgram, kUsage,
                       "--size " + args.get("--size") +
                           ": expected WIDTHxHEIGHT, each 1 to " NAIL_TEXT(NAIL_GRID_MAX_SIDE));
  // Equal answers mean that both were given or neither was.
  if (args.has("--sample") == args.has("--grid"))
    tools::usage_error(kProgram, kUsage, "give exactly one of --sample and --grid");
  std::string text, error;
  if (args.has("--sample")) {
    text = sample_table(size);
  } else {
    uint32_t spacing = 0;
    // parse_u32 is given only an upper limit, so 0 is refused separately; grid_shape divides by
    // the spacing.
    if (!nailscope::parse_u32(args.get("--grid"), NAIL_GRID_MAX_SIDE, &spacing) || spacing == 0)
      tools::usage_error(kProgram, kUsage,
                         "--grid " + args.get("--grid") +
                             ": expected a spacing from 1 to " NAIL_TEXT(NAIL_GRID_MAX_SIDE));
    if (!grid_table(size, spacing, &text, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return 1;
    }
  }
  const std::string out = args.has("--out") ? args.get("--out") : "";
  if (!tools::write_output(out, text.data(), text.size(), &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  return 0;
}
